# The framework as a package: `cmake --install build` (`make install PREFIX=...`) and the
# Debian package `cpack` makes (kvx-sdk_<version>_amd64.deb). What goes in:
#   include/kvx/<part>/        the framework's headers, one folder per part
#   lib/libkvx_<part>.a        the parts (framework/CMakeLists.txt)
#   lib/cmake/kvx/             find_package(kvx), kvx_add_library and what it uses
#   bin/kvxhost                the reference host (Linux)
#   lib/kvx/kvxbridge.exe      its bridge program, which runs Windows DLLs under wine
#   bin/kvx-new-module         scripts/new-module, which copies the template
#   share/kvx/                 the MinGW-w64 toolchain, the module description's schema, templates/module
#   share/doc/kvx-sdk/         the tutorial
# The version is the project's (CMakeLists.txt), and so kvxhost --version's.
include(CMakePackageConfigHelpers)

set(config_dir lib/cmake/kvx)
install(EXPORT kvxTargets NAMESPACE kvx:: DESTINATION ${config_dir} COMPONENT sdk)
if(TARGET kvxhost)
  install(TARGETS kvxhost EXPORT kvxHostTargets RUNTIME DESTINATION bin COMPONENT sdk)
  install(EXPORT kvxHostTargets NAMESPACE kvx:: DESTINATION ${config_dir} COMPONENT sdk)
endif()
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/kvxConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES cmake/kvxConfig.cmake "${CMAKE_CURRENT_BINARY_DIR}/kvxConfigVersion.cmake"
  cmake/KvxLibrary.cmake cmake/KvxValidate.cmake cmake/kvx-exports.map
  DESTINATION ${config_dir} COMPONENT sdk)
install(FILES cmake/mingw-w64-x86_64.cmake DESTINATION share/kvx RENAME mingw-w64.cmake COMPONENT sdk)
install(FILES host/common/module-description.schema.json DESTINATION share/kvx COMPONENT sdk)
install(DIRECTORY templates/module DESTINATION share/kvx/templates COMPONENT sdk)
install(PROGRAMS scripts/new-module DESTINATION bin RENAME kvx-new-module COMPONENT sdk)
install(FILES docs/first-module.md DESTINATION share/doc/kvx-sdk COMPONENT sdk)

set(CPACK_PACKAGE_NAME kvx-sdk)
set(CPACK_PACKAGE_VENDOR "kvx")
set(CPACK_PACKAGE_CONTACT "kvx developers <kvx@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "kvx plug-in framework: headers, static libraries, kvxhost and a module template")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# kvxhost's libraries (its NEEDED entries), the fonts its text is drawn with, and what
# building a module with the package takes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6, libstdc++6, libgcc-s1, libjack-jackd2-0 | libjack0, libx11-6, libsndfile1, libsoxr0, libcairo2, libpango-1.0-0, libpangocairo-1.0-0, libgdk-pixbuf-2.0-0, libglib2.0-0, zlib1g, fonts-liberation, cmake (>= 3.25), g++")
# wine64: kvxhost runs a module's Windows DLL through its bridge program under wine.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ninja-build, g++-mingw-w64-x86-64-posix, wine64")
include(CPack)
