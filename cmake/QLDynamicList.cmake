# Writes the dynamic list a library links with: the global data its objects
# define, which keep their usual binding (an executable's copy of an exported
# variable, or the one definition of an inline function's static, stays the
# one everybody uses). Everything else the library defines binds to its own
# definition at link time: its functions, and its type descriptors and
# virtual tables, which the C++ runtime compares by name, never by address.
# Run at link time in script mode:
#   cmake -DNM=<nm> -DOUTPUT=<file> -DOBJECTS=<objects, ;-separated> -P QLDynamicList.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT NM OR NOT OUTPUT)
  message(FATAL_ERROR "QLDynamicList.cmake: NM and OUTPUT are required")
endif()
set(names)
if(OBJECTS)
  execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${OBJECTS}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "QLDynamicList.cmake: ${NM} failed: ${errors}")
  endif()
  # "<name> <type> <value> <size>"; data types: B D G R S V u (global, weak
  # or unique objects); typeinfo (_ZTI), its name (_ZTS), virtual tables
  # (_ZTV) and VTTs (_ZTT) are left out.
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) [BDGRSVu] ")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^_ZT[ISVT]")
        list(APPEND names "${name}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
endif()
# A list must name something: an empty one names a symbol nobody defines.
if(NOT names)
  set(names "__ql_no_global_data")
endif()
list(JOIN names ";\n  " body)
set(content "{\n  ${body};\n};\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
