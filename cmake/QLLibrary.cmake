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
# (<NAME>_EXPORT, uppercase), which the generated header defines. A library's
# installed headers live in include/<folder of its export header> and are
# included by that folder ("QLSymbol/QLModule.h"); its private headers stay
# beside its sources, which alone see them. The interface target
# <name>Internal gives the project's tests, benchmarks and fuzz targets the
# private headers too. The library, its export header and its public headers
# install under the prefix.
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
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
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
  if(ARG_DEMANGLER)
    target_link_libraries(${name} PRIVATE QLDemangle)
    target_link_options(${name} PRIVATE "LINKER:--exclude-libs,libiberty.a:libQLDemangle.a")
  endif()
  ql_source_names(${name} ${ARG_SOURCE_DIR})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${export_dir}/${ARG_EXPORT_HEADER}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${export_subdir})
  if(EXISTS ${PROJECT_SOURCE_DIR}/include/${export_subdir})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/${export_subdir}/
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${export_subdir}
            FILES_MATCHING PATTERN "*.h"
            PATTERN "Internal" EXCLUDE)
  endif()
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
