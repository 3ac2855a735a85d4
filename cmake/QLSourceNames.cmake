# Log sites and exceptions name their source file relative to the source
# directory of the library that holds it (or include/QLCore for header
# templates), without extension. The compiler rewrites __FILE__ for us;
# QL_SOURCE strips the extension at compile time. A compiler cache that
# shares objects between checkouts (ccache's base_dir) hands the compiler
# paths relative to the build directory, so those are mapped too.
function(ql_source_names target dir)
  file(RELATIVE_PATH shared_relative "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}/include/QLCore")
  file(RELATIVE_PATH dir_relative "${CMAKE_BINARY_DIR}" "${dir}")
  target_compile_options(${target} PRIVATE
    "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/include/QLCore/="
    "-fmacro-prefix-map=${dir}/="
    "-fmacro-prefix-map=${shared_relative}/="
    "-fmacro-prefix-map=${dir_relative}/=")
endfunction()

# The call-stack capture and the functions that skip a fixed number of their
# own frames must keep those frames even in optimised builds.
function(ql_keep_frames)
  set_source_files_properties(${ARGN} PROPERTIES
    COMPILE_OPTIONS "-fno-optimize-sibling-calls;$<$<CXX_COMPILER_ID:GNU>:-fno-inline-functions-called-once>")
endfunction()
