# find_package(kvx CONFIG REQUIRED): the framework's parts kvx::core, kvx::processor,
# kvx::gui, kvx::graphics, kvx::skin and kvx::colour_tables (static libraries with their
# headers), kvx::kvxhost where the host is installed (Linux), and kvx_add_library.
include("${CMAKE_CURRENT_LIST_DIR}/kvxTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/kvxHostTargets.cmake" OPTIONAL)
include("${CMAKE_CURRENT_LIST_DIR}/KvxLibrary.cmake")
# The MinGW-w64 toolchain this package's Windows build was made with (cmake --toolchain).
get_filename_component(KVX_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/../../../share/kvx/mingw-w64.cmake" ABSOLUTE)
