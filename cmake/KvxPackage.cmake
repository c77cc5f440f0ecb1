# The framework as a package: `cmake --install build` (`make install PREFIX=...`) and the
# Debian package `cpack` makes (kvx-sdk_<version>_amd64.deb). What goes in:
#   include/kvx/<part>/        the framework's headers, one folder per part
#   lib/libkvx_<part>.a        the parts (framework/CMakeLists.txt)
#   lib/cmake/kvx/             find_package(kvx), kvx_add_library and what it uses
#   bin/kvxhost                the reference host (Linux)
#   lib/kvx/kvxbridge.exe      its bridge program, which runs Windows DLLs under wine
#   bin/kvx-new-module         scripts/new-module, which copies the template
#   share/kvx/                 the MinGW-w64 toolchain, the module description's schema, templates/module
#   share/doc/kvx/             docs/: the tutorial and a page per command and topic
#   share/man/man1/            kvxhost(1) and kvxhost-<command>(1), from their --help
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
install(DIRECTORY docs/ DESTINATION share/doc/kvx COMPONENT sdk FILES_MATCHING PATTERN "*.md")
# kvxhost's manual pages are written from its own --help when it is built, so that the two
# cannot drift. Not in sanitizer builds, which are never installed.
if(TARGET kvxhost AND KVX_SANITIZER STREQUAL "")
  set(man_dir "${CMAKE_BINARY_DIR}/man/man1")
  set(man_pages "${man_dir}/kvxhost.1")
  foreach(command run live validate fuzz diff info)
    list(APPEND man_pages "${man_dir}/kvxhost-${command}.1")
  endforeach()
  add_custom_command(OUTPUT ${man_pages}
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/make-man" "$<TARGET_FILE:kvxhost>" "${man_dir}"
    DEPENDS kvxhost "${PROJECT_SOURCE_DIR}/scripts/make-man"
    COMMENT "Writing kvxhost's manual pages from its --help" VERBATIM)
  add_custom_target(man ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION share/man/man1 COMPONENT sdk)
endif()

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
