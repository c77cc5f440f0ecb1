# The framework's API reference, built by Doxygen from the headers a module includes and
# the pages of docs/ into <build>/api/html (`make docs`), and installed with the package
# as share/doc/kvx/api. A Doxygen warning fails the build, and a public class or function
# without a comment is one: each says on which thread, and when, it may be called.
find_program(KVX_DOXYGEN doxygen)
if(NOT KVX_DOXYGEN)
  message(STATUS "The API reference is left out: Doxygen is not installed (scripts/install-deps installs it)")
  return()
endif()
set(KVX_API_OUTPUT "${CMAKE_BINARY_DIR}/api")
configure_file("${PROJECT_SOURCE_DIR}/cmake/Doxyfile.in" "${CMAKE_BINARY_DIR}/Doxyfile" @ONLY)
file(GLOB api_inputs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/framework/*/*.h" "${PROJECT_SOURCE_DIR}/docs/*.md")
add_custom_command(OUTPUT "${KVX_API_OUTPUT}/html/index.html"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${KVX_API_OUTPUT}/html"
  COMMAND "${KVX_DOXYGEN}" "${CMAKE_BINARY_DIR}/Doxyfile"
  DEPENDS ${api_inputs} "${CMAKE_BINARY_DIR}/Doxyfile"
  COMMENT "Writing the API reference with Doxygen" VERBATIM)
add_custom_target(docs ALL DEPENDS "${KVX_API_OUTPUT}/html/index.html")
install(DIRECTORY "${KVX_API_OUTPUT}/html/" DESTINATION share/doc/kvx/api COMPONENT sdk)
