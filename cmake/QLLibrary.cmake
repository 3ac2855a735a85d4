# The one way a library of the project is added, and the one way a benchmark
# is added.
include(GenerateExportHeader)

# ql_add_library(<name>
#   SOURCE_DIR <dir>                 directory whose relative paths name log sites
#   SOURCES <files...>
#   EXPORT_HEADER <include-relative path>   e.g. QLCore/QLCoreExport.h
#   [PUBLIC_INCLUDE <dirs...>] [PUBLIC_LINK <libs...>] [PRIVATE_LINK <libs...>]
#   [DEMANGLER])                     link the demangling layer without exporting it
#
# Symbols are hidden unless marked with the library's export macro
# (<NAME>_EXPORT, uppercase), which the generated header defines. The
# library's own headers and the shared ones in include/ compile with short
# source names, and the library, its export header and its public headers
# install under the prefix.
function(ql_add_library name)
  cmake_parse_arguments(ARG "DEMANGLER" "SOURCE_DIR;EXPORT_HEADER"
                        "SOURCES;PUBLIC_INCLUDE;PUBLIC_LINK;PRIVATE_LINK;INSTALL_HEADERS" ${ARGN})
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
  foreach(dir ${ARG_PUBLIC_INCLUDE})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${dir}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${export_subdir}>)
  endforeach()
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
  if(ARG_INSTALL_HEADERS)
    install(FILES ${ARG_INSTALL_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${export_subdir})
  endif()
endfunction()

# ql_add_benchmark(<name> SOURCES <files...> [LIBS <libs...>])
function(ql_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} QLTestSupport benchmark::benchmark benchmark::benchmark_main)
  ql_source_names(${name} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
