# Finds libdwarf and makes the imported targets Libdwarf::Libdwarf and
# Libdwarf::Headers (for the DWARF reader, which loads the library on first
# use, and its installed header, which names libdwarf's types). Debian's
# libdwarf-dev ships no pkg-config file; its headers live in include/libdwarf/
# and are included as <libdwarf/libdwarf.h>.
#
# The DWARF reader switches off libdwarf's ELF section-flag check through the
# library's private hook _dwarf_get_elf_flags_func_ptr, whose name, type and
# meaning belong to one release. The release is checked here, so another one
# fails the configure with the reason instead of building a reader that
# misbehaves.
set(Libdwarf_REQUIRED_VERSION 20210528)
find_path(Libdwarf_INCLUDE_DIR libdwarf/libdwarf.h)
find_library(Libdwarf_LIBRARY dwarf)
if(Libdwarf_INCLUDE_DIR AND Libdwarf_LIBRARY AND NOT Libdwarf_VERSION_CHECKED STREQUAL "${Libdwarf_LIBRARY}")
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/libdwarf-version.cpp)
  file(WRITE ${probe} [=[
#include <libdwarf/libdwarf.h>
#include <cstdio>
extern "C" int (*_dwarf_get_elf_flags_func_ptr)(void*, Dwarf_Half, Dwarf_Unsigned*, Dwarf_Unsigned*, int*);
int main() {
    std::printf("%s|%d", dwarf_package_version(), _dwarf_get_elf_flags_func_ptr != nullptr);
    return 0;
}
]=])
  try_run(libdwarf_run libdwarf_compiled ${CMAKE_BINARY_DIR}/CMakeFiles/libdwarf-version ${probe}
          CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${Libdwarf_INCLUDE_DIR}"
          LINK_LIBRARIES ${Libdwarf_LIBRARY}
          COMPILE_OUTPUT_VARIABLE libdwarf_compile_output
          RUN_OUTPUT_VARIABLE libdwarf_run_output)
  unset(Libdwarf_VERSION CACHE)
  if(NOT libdwarf_compiled)
    message(FATAL_ERROR "libdwarf at ${Libdwarf_LIBRARY} lacks the private hook _dwarf_get_elf_flags_func_ptr "
                        "that the DWARF reader sets: libdwarf ${Libdwarf_REQUIRED_VERSION} is needed "
                        "(Debian's libdwarf-dev).\n${libdwarf_compile_output}")
  endif()
  string(REGEX REPLACE "\\|.*" "" found_version "${libdwarf_run_output}")
  if(NOT libdwarf_run EQUAL 0 OR NOT found_version STREQUAL Libdwarf_REQUIRED_VERSION)
    message(FATAL_ERROR "libdwarf at ${Libdwarf_LIBRARY} is release '${found_version}', but the DWARF reader "
                        "sets its private hook _dwarf_get_elf_flags_func_ptr as release "
                        "${Libdwarf_REQUIRED_VERSION} defines it: install libdwarf ${Libdwarf_REQUIRED_VERSION} "
                        "(Debian's libdwarf-dev) or port the reader.")
  endif()
  set(Libdwarf_VERSION ${found_version} CACHE INTERNAL "Release of the libdwarf found")
  set(Libdwarf_VERSION_CHECKED ${Libdwarf_LIBRARY} CACHE INTERNAL "The libdwarf whose release was checked")
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libdwarf REQUIRED_VARS Libdwarf_LIBRARY Libdwarf_INCLUDE_DIR
                                  VERSION_VAR Libdwarf_VERSION)
if(Libdwarf_FOUND AND NOT TARGET Libdwarf::Libdwarf)
  add_library(Libdwarf::Libdwarf UNKNOWN IMPORTED)
  set_target_properties(Libdwarf::Libdwarf PROPERTIES
    IMPORTED_LOCATION ${Libdwarf_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${Libdwarf_INCLUDE_DIR})
  add_library(Libdwarf::Headers INTERFACE IMPORTED)
  set_target_properties(Libdwarf::Headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${Libdwarf_INCLUDE_DIR})
endif()
mark_as_advanced(Libdwarf_INCLUDE_DIR Libdwarf_LIBRARY)
