# The one way a library of the project is added, and the one way a benchmark
# is added.
include(GenerateExportHeader)

# ql_add_library(<name>
#   SOURCE_DIR <dir>                 directory whose relative paths name log sites
#   SOURCES <files...>
#   EXPORT_HEADER <include-relative path>   e.g. QLCore/QLCoreExport.h
#   [PUBLIC_LINK <libs...>] [PRIVATE_LINK <libs...>]
#   [DEMANGLER])                     link the demangling layer without exporting it
#
# Symbols are hidden unless marked with the library's export macro
# (<NAME>_EXPORT, uppercase), which the generated header defines; inline
# functions are hidden even in exported classes, since every user compiles its
# own copy. Private classes carry no export macro: the project's tests reach
# them by linking the library's objects (ql_link_objects). A library's
# installed headers live in include/<folder of its export header> and are
# included by that folder ("QLSymbol/QLModule.h"); its private headers stay
# beside its sources, which alone see them. The interface target
# <name>Internal gives the project's tests, benchmarks and fuzz targets the
# private headers too. The library, its export header and its public headers
# install under the prefix.
include(CheckLinkerFlag)
# The namespaces of the project's own C++ names: a library exports the names
# of these and of the global namespace (C interfaces included), nothing of
# another namespace.
set(QL_NAMESPACES Quellora QLDisassemblerLibPowerPC QLDisassemblerLibX86)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" QL_LINKER_PACKS_RELATIVE_RELOCS)

function(ql_add_library name)
  cmake_parse_arguments(ARG "DEMANGLER" "SOURCE_DIR;EXPORT_HEADER"
                        "SOURCES;PUBLIC_LINK;PRIVATE_LINK" ${ARGN})
  if(NOT ARG_SOURCE_DIR OR NOT ARG_EXPORT_HEADER OR NOT ARG_SOURCES)
    message(FATAL_ERROR "ql_add_library(${name}): SOURCE_DIR, EXPORT_HEADER and SOURCES are required")
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  string(TOUPPER ${name} upper)
  set(export_dir ${PROJECT_BINARY_DIR}/exports)
  generate_export_header(${name}
    BASE_NAME ${upper}
    EXPORT_MACRO_NAME ${upper}_EXPORT
    EXPORT_FILE_NAME ${export_dir}/${ARG_EXPORT_HEADER})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    EXPORT_NAME ${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  # Built into the build tree's copy of the installed library directory with
  # the installed run path, so that installing edits nothing. Edited in
  # place, the build-tree run path would carry empty entries (room for the
  # edit), which the dynamic loader reads as the current directory and
  # searches for every library each start needs. The project's libraries
  # lie side by side: their own directory, $ORIGIN, names it just as a
  # program's $ORIGIN/../lib64 does, in the very words the loader found the
  # library by, so that it looks through that directory's subdirectories for
  # each processor level once, not once more for each library that adds a
  # "/../lib64" to the path.
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  get_filename_component(export_subdir ${ARG_EXPORT_HEADER} DIRECTORY)
  # include/ also holds the internal tier (include/QLCore/Internal), shared
  # by the project's libraries and never installed.
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${export_dir}>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_include_directories(${name} PRIVATE ${ARG_SOURCE_DIR})
  add_library(${name}Internal INTERFACE)
  target_include_directories(${name}Internal INTERFACE ${ARG_SOURCE_DIR})
  if(ARG_PUBLIC_LINK)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LINK})
  endif()
  if(ARG_PRIVATE_LINK)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LINK})
  endif()
  # The library exports its own names, never the instances of the standard
  # library's or Boost's templates it compiled (see QLSymbolLists.cmake):
  # its version script. Calls between its own exported functions, and its
  # references to its own type descriptors and virtual tables, bind at link
  # time: fewer symbol look-ups when a program starts and no lazy binding on
  # first calls. The runtime compares type descriptors by name, so a
  # program's copy of one and the library's own answer alike. Global data
  # keep their usual binding (the generated dynamic list names them), so
  # that an executable's copies of exported data stay the ones everybody
  # uses; a process never holds a second copy of a library's code (see
  # ql_link_objects).
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${name}.version-script)
  set(dynamic_list ${CMAKE_CURRENT_BINARY_DIR}/${name}.dynamic-list)
  add_custom_command(TARGET ${name} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DVERSION_SCRIPT=${version_script} -DDYNAMIC_LIST=${dynamic_list}
            "-DNAMESPACES=${QL_NAMESPACES}" "-DOBJECTS=$<TARGET_OBJECTS:${name}>"
            -P ${PROJECT_SOURCE_DIR}/cmake/QLSymbolLists.cmake
    VERBATIM)
  target_link_options(${name} PRIVATE "LINKER:--version-script=${version_script}"
                      "LINKER:--dynamic-list=${dynamic_list}")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/QLSymbolLists.cmake)
  # Relative relocations packed into a bitmap where the linker and C library
  # know the form: about a quarter of a megabyte less for the loader to read
  # through at every start.
  if(QL_LINKER_PACKS_RELATIVE_RELOCS)
    target_link_options(${name} PRIVATE "LINKER:-z,pack-relative-relocs")
  endif()
  if(ARG_DEMANGLER)
    target_link_libraries(${name} PRIVATE QLDemangle)
    target_link_options(${name} PRIVATE "LINKER:--exclude-libs,libiberty.a:libQLDemangle.a")
  endif()
  ql_source_names(${name} ${ARG_SOURCE_DIR})
  install(TARGETS ${name} EXPORT QuelloraTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Installed, a program linking the library finds it without a run path or
  # LD_LIBRARY_PATH of its own: the imported target carries the run path.
  target_link_options(${name} INTERFACE "$<INSTALL_INTERFACE:-Wl,-rpath,$<INSTALL_PREFIX>/${CMAKE_INSTALL_LIBDIR}>")
  # For the CMake package (QuelloraConfig.cmake.in): the library, what it
  # links publicly, and the Boost libraries it links privately, which the
  # imported target names for the linker to find them beside it.
  set(package_links ${ARG_PUBLIC_LINK})
  foreach(dep ${ARG_PRIVATE_LINK})
    if(dep MATCHES "^Boost::" AND NOT dep STREQUAL "Boost::headers")
      list(APPEND package_links ${dep})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QL_PACKAGE_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY QL_PACKAGE_LINKS_${name} "${package_links}")
  ql_pkg_config(${name} "${ARG_PUBLIC_LINK}")
  install(FILES ${export_dir}/${ARG_EXPORT_HEADER}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${export_subdir})
  if(EXISTS ${PROJECT_SOURCE_DIR}/include/${export_subdir})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/${export_subdir}/
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${export_subdir}
            FILES_MATCHING PATTERN "*.h"
            PATTERN "Internal" EXCLUDE)
  endif()
endfunction()

# ql_pkg_config(<name> <public links>): <prefix>/lib64/pkgconfig/<name>.pc.
# The project's libraries a library links publicly become Requires; the
# outside libraries its installed headers use become Libs, so a client
# linking only what it names still links what the headers call. The prefix
# is taken from where the file lies, so an installed tree can move.
function(ql_pkg_config name public_links)
  set(requires)
  # The run path too: a program built from these flags starts without
  # LD_LIBRARY_PATH wherever the libraries are installed.
  set(libs "-L\${libdir} -Wl,-rpath,\${libdir} -l${name}")
  foreach(dep ${public_links})
    if(dep MATCHES "^QL")
      list(APPEND requires ${dep})
    elseif(dep MATCHES "^Boost::(.+)$")
      if(NOT CMAKE_MATCH_1 STREQUAL "headers")
        string(APPEND libs " -lboost_${CMAKE_MATCH_1}")
      endif()
    elseif(dep STREQUAL "Threads::Threads")
      string(APPEND libs " -pthread")
    elseif(dep STREQUAL "Libdwarf::Headers")
      # Only libdwarf's types in the headers: the library is loaded on first use.
    elseif(dep STREQUAL "PkgConfig::LIBELF")
      list(APPEND requires libelf)
    else()
      message(FATAL_ERROR "ql_pkg_config(${name}): no pkg-config form for the public link ${dep}")
    endif()
  endforeach()
  list(JOIN requires " " requires)
  set(pc ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc)
  file(CONFIGURE OUTPUT ${pc} @ONLY CONTENT [=[
prefix=${pcfiledir}/../..
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: @name@
Description: Quellora library @name@
Version: @PROJECT_VERSION@
Requires: @requires@
Libs: @libs@
Cflags: -I${includedir}
]=])
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# ql_link_objects(<target> <lib>): links the objects of the project's library
# <lib> into <target> instead of the shared library, with the libraries they
# need, so the project's tests and fuzz targets reach its private classes
# without the library exporting them. The objects are those built for the
# shared library. The target must then never load that shared library too:
# two copies of its code would hold two copies of its registries and
# singletons. Configuring fails when another library the target links brings
# it in (call it after the target's other links).
function(ql_link_objects target lib)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${lib}>)
  get_target_property(deps ${lib} LINK_LIBRARIES)
  target_link_libraries(${target} PRIVATE ${deps})
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
  ql_link_internals(${target} ${lib})
  set_property(TARGET ${target} APPEND PROPERTY QL_LINKED_OBJECTS ${lib})
  _ql_check_one_copy(${target})
endfunction()

# The project's libraries <lib> brings into a process, itself included.
function(_ql_link_closure lib out)
  set(seen ${${out}})
  if(NOT TARGET ${lib} OR lib IN_LIST seen)
    return()
  endif()
  list(APPEND seen ${lib})
  get_target_property(type ${lib} TYPE)
  set(deps)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(deps ${lib} LINK_LIBRARIES)
  endif()
  get_target_property(ideps ${lib} INTERFACE_LINK_LIBRARIES)
  foreach(dep ${deps} ${ideps})
    string(REGEX REPLACE "^[$]<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
    if(dep AND TARGET ${dep})
      _ql_link_closure(${dep} seen)
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_ql_check_one_copy target)
  get_target_property(objects ${target} QL_LINKED_OBJECTS)
  get_target_property(links ${target} LINK_LIBRARIES)
  set(closure)
  foreach(dep ${links})
    if(TARGET ${dep})
      _ql_link_closure(${dep} closure)
    endif()
  endforeach()
  foreach(lib ${objects})
    if(lib IN_LIST closure)
      message(FATAL_ERROR "${target} links the objects of ${lib} and also loads lib${lib}.so through another "
                          "library: the process would hold two copies of its code and state")
    endif()
  endforeach()
endfunction()

# ql_link_internals(<target> <libs...>): the private headers of each of the
# project's libraries in <libs> and of the project's libraries they link, for
# the project's own tests, benchmarks and fuzz targets.
function(ql_link_internals target)
  foreach(lib ${ARGN})
    if(TARGET ${lib}Internal)
      target_link_libraries(${target} PRIVATE ${lib}Internal)
    endif()
  endforeach()
endfunction()

# ql_add_benchmark(<name> SOURCES <files...> [LIBS <libs...>])
function(ql_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} QLTestSupport benchmark::benchmark benchmark::benchmark_main)
  ql_link_internals(${name} ${ARG_LIBS})
  ql_source_names(${name} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
