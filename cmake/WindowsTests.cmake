# The tests of the Windows build: the GoogleTest programs of tests/, cross-built with the
# libraries' own compiler and run under wine, so that the DLLs users load are the ones
# driven through the binary interface. Included before tests/ is added.

# GoogleTest from Debian's sources (package googletest), compiled with this compiler.
set(KVX_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources built for the cross build")
if(NOT EXISTS "${KVX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${KVX_GOOGLETEST_SOURCE_DIR}; scripts/install-deps installs them")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# It defines GTest::gtest and GTest::gtest_main, the targets the tests link.
add_subdirectory("${KVX_GOOGLETEST_SOURCE_DIR}" googletest EXCLUDE_FROM_ALL SYSTEM)

# nlohmann/json is header-only. Only its own folder goes on the include path: the rest of
# the build machine's /usr/include is glibc's and must not reach the cross compiler.
find_path(KVX_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KVX_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "No nlohmann/json.hpp; scripts/install-deps installs nlohmann-json3-dev")
endif()
set(json_include "${CMAKE_BINARY_DIR}/json-include")
file(MAKE_DIRECTORY "${json_include}")
file(CREATE_LINK "${KVX_JSON_INCLUDE_DIR}/nlohmann" "${json_include}/nlohmann" COPY_ON_ERROR SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${json_include}")

# Linked statically, like the libraries, so that no MinGW runtime DLL is looked for.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")

# Every test program runs under wine in a prefix of this build's own (scripts/run-under-wine
# creates it on first use). Wine's drive Z: is the root of the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/run-under-wine;${CMAKE_BINARY_DIR}/wine-prefix")
set(KVX_TEST_LIBRARY_DIR "Z:${CMAKE_BINARY_DIR}/kvx")
# The cases are listed under wine when the tests run, not at the end of the build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Left out of the Windows tests: a folder or source under tests/, then the reason (no ';').
set(left_out
  host "the reference host is POSIX-only code (fork, exec, pipes, dlopen) and is not built for Windows"
  support/Subprocess.cpp "runs programs with fork and exec and removes folders with nftw, for the host's tests only"
  modules/ColourTablesCarriedTest.cpp "reads each library's symbol table with nm (through Subprocess), and the Windows libraries are stripped"
)
set(KVX_TESTS_LEFT_OUT)
while(left_out)
  list(POP_FRONT left_out path reason)
  list(APPEND KVX_TESTS_LEFT_OUT "${PROJECT_SOURCE_DIR}/tests/${path}")
  message(STATUS "Windows tests leave out tests/${path}: ${reason}")
endwhile()
