# Writes the two symbol lists a library links with, from the symbols its
# objects define:
# - the version script: what the library exports. Its objects' symbols of
#   default visibility (the names its export macro marks, and the template
#   instances and virtual tables that such names bring along), except those
#   of another namespace than the project's own: instances of the standard
#   library's and Boost's templates stay inside the library, since every
#   user compiles its own copy. Names of C linkage and of the global
#   namespace stay exported (the C interfaces, JNI entry points and the
#   preloaded library's interposers). Everything else, static libraries
#   linked in included, is local.
# - the dynamic list: of the exported names, the global data, which keep
#   their usual binding (an executable's copy of an exported variable, or the
#   one definition of an inline function's static, stays the one everybody
#   uses). Everything else the library defines binds to its own definition
#   at link time: its functions, and its type descriptors and virtual tables,
#   which the C++ runtime compares by name, never by address.
# Run at link time in script mode:
#   cmake -DNM=<nm> -DVERSION_SCRIPT=<file> -DDYNAMIC_LIST=<file>
#         -DNAMESPACES=<the project's namespaces, ;-separated>
#         -DOBJECTS=<objects, ;-separated> -P QLSymbolLists.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT NM OR NOT VERSION_SCRIPT OR NOT DYNAMIC_LIST OR NOT NAMESPACES)
  message(FATAL_ERROR "QLSymbolLists.cmake: NM, VERSION_SCRIPT, DYNAMIC_LIST and NAMESPACES are required")
endif()

# The outermost scope of the entity a mangled name (Itanium ABI) names: the
# first namespace or class of a nested name ("std" for the standard
# library's abbreviations), or "" for the global namespace and C names.
# Special names (virtual tables, type information, VTTs, guard variables,
# thunks, thread-local wrappers) and local entities count as the entity
# they are made for.
function(ql_mangled_scope name out)
  set(scope "")
  if(name MATCHES "^_Z(.*)$")
    set(rest "${CMAKE_MATCH_1}")
    if(rest MATCHES "^(T[VISTHW]|G[VR])(.*)$")
      set(rest "${CMAKE_MATCH_2}")
    elseif(rest MATCHES "^Th(n?[0-9]+)_(.*)$")
      set(rest "${CMAKE_MATCH_2}")
    elseif(rest MATCHES "^Tv(n?[0-9]+)_(n?[0-9]+)_(.*)$")
      set(rest "${CMAKE_MATCH_3}")
    elseif(rest MATCHES "^Tc[hv]n?[0-9]+_(n?[0-9]+_)?[hv]n?[0-9]+_(n?[0-9]+_)?(.*)$")
      set(rest "${CMAKE_MATCH_3}")
    elseif(rest MATCHES "^TC(.*)$")
      set(rest "${CMAKE_MATCH_1}")
    endif()
    if(rest MATCHES "^Z(.*)$")
      set(rest "${CMAKE_MATCH_1}")
    endif()
    if(rest MATCHES "^S[tabsiod]")
      set(scope std)
    elseif(rest MATCHES "^N[rVK]*[RO]?(.*)$")
      set(rest "${CMAKE_MATCH_1}")
      if(rest MATCHES "^S[tabsiod]")
        set(scope std)
      elseif(rest MATCHES "^([0-9]+)(.*)$")
        string(SUBSTRING "${CMAKE_MATCH_2}" 0 ${CMAKE_MATCH_1} scope)
      endif()
    endif()
  endif()
  set(${out} "${scope}" PARENT_SCOPE)
endfunction()

set(exported)
set(data)
if(OBJECTS)
  execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${OBJECTS}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "QLSymbolLists.cmake: ${NM} failed: ${errors}")
  endif()
  # "<name> <type> <value> <size>"; data types: B D G R S V u (global, weak
  # or unique objects); typeinfo (_ZTI), its name (_ZTS), virtual tables
  # (_ZTV) and VTTs (_ZTT) are left out of the dynamic list.
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^ ]+) ([A-Za-z]) ")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(type "${CMAKE_MATCH_2}")
    ql_mangled_scope("${name}" scope)
    if(NOT scope STREQUAL "" AND NOT scope IN_LIST NAMESPACES)
      continue()
    endif()
    list(APPEND exported "${name}")
    if(type MATCHES "^[BDGRSVu]$" AND NOT name MATCHES "^_ZT[ISVT]")
      list(APPEND data "${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES exported)
  list(SORT exported)
  list(REMOVE_DUPLICATES data)
  list(SORT data)
endif()

# Writes content to file unless the file holds it already, so that an
# unchanged list relinks nothing.
function(ql_write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()

if(exported)
  list(JOIN exported ";\n    " body)
  ql_write_if_changed(${VERSION_SCRIPT} "{\n  global:\n    ${body};\n  local: *;\n};\n")
else()
  ql_write_if_changed(${VERSION_SCRIPT} "{\n  local: *;\n};\n")
endif()
# A dynamic list must name something: an empty one names a symbol nobody
# defines.
if(NOT data)
  set(data "__ql_no_global_data")
endif()
list(JOIN data ";\n  " body)
ql_write_if_changed(${DYNAMIC_LIST} "{\n  ${body};\n};\n")
