# Finds diStorm 3, the x86 decoder under libQLDisassemblerX86 and the x86
# symbol scavenger of libQLSymbol, and makes the imported target
# Distorm3::Distorm3, and Distorm3::Headers for the scavenger, which loads the
# library on first use. Debian's libdistorm3-dev installs no pkg-config file
# or CMake package, so the header and library are looked up by name.
find_path(Distorm3_INCLUDE_DIR distorm3/distorm.h)
find_library(Distorm3_LIBRARY NAMES distorm3)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Distorm3 REQUIRED_VARS Distorm3_LIBRARY Distorm3_INCLUDE_DIR)
if(Distorm3_FOUND AND NOT TARGET Distorm3::Distorm3)
  add_library(Distorm3::Distorm3 UNKNOWN IMPORTED)
  set_target_properties(Distorm3::Distorm3 PROPERTIES
    IMPORTED_LOCATION ${Distorm3_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${Distorm3_INCLUDE_DIR})
  add_library(Distorm3::Headers INTERFACE IMPORTED)
  set_target_properties(Distorm3::Headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${Distorm3_INCLUDE_DIR})
endif()
mark_as_advanced(Distorm3_INCLUDE_DIR Distorm3_LIBRARY)
