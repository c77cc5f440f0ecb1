# kvx_add_library(<Library> PARTS part... SOURCES file... [DESCRIPTION file.json] [VALIDATE]
#                 [OUTPUT_DIRECTORY dir])
#
# Declares one plug-in library, the same way in this tree and in a project using the
# installed package: <dir>/<Library>.kvx (default: <build>/kvx), no "lib" prefix, hidden
# visibility, the framework parts it names (PROCESSOR, GUI, GRAPHICS, SKIN) linked in whole,
# the colour tables with any GUI part, and only MP_GetFactory exported. Its module
# description (DESCRIPTION, default <Library>.json beside its CMakeLists.txt) is copied
# beside it. Debug information is kept on Linux whatever the build type, so that a crash's
# stack (validate's, fuzz's) names file and line; the Windows DLL is stripped.
#
# VALIDATE builds the library under a name of its own (<build folder of the call>/
# <Library>.unvalidated/<Library>.kvx), runs `kvxhost validate` on that file (not when cross
# building: kvxhost runs on Linux) and puts it in place, renamed over <dir>/<Library>.kvx,
# only when every check passed: whatever watches the library's path (`kvxhost live --watch`,
# a copy step, a user) never sees a build that was refused. A refused one is kept beside it
# as <Library>.failed.kvx (with <Library>.failed.json), which the build's failure message
# reruns the checks on, and the build fails.
# A library built elsewhere (OUTPUT_DIRECTORY, for test fixtures) is not one of this
# project's libraries: in this tree the demo, the export checks and the module tests never see it.
#
# Parts are the targets kvx::core, kvx::processor, kvx::gui, kvx::graphics, kvx::skin and
# kvx::colour_tables, static libraries: framework/CMakeLists.txt in this tree, the
# package's kvxTargets.cmake outside it. kvxhost is kvx::kvxhost.
include_guard(GLOBAL)

set(KVX_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")
option(KVX_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
# The warnings every library of this project compiles with (ProjectWarnings.cmake too).
set(KVX_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor)

function(kvx_add_library name)
  cmake_parse_arguments(ARG "VALIDATE" "DESCRIPTION;OUTPUT_DIRECTORY" "PARTS;SOURCES" ${ARGN})
  set(call "kvx_add_library(${name} ...)")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${call}: unknown arguments ${ARG_UNPARSED_ARGUMENTS} "
      "(expected PARTS part... SOURCES file... [DESCRIPTION file.json] [VALIDATE] [OUTPUT_DIRECTORY dir])")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "${call}: no SOURCES")
  endif()
  set(output "${CMAKE_BINARY_DIR}/kvx")
  if(ARG_OUTPUT_DIRECTORY)
    set(output "${ARG_OUTPUT_DIRECTORY}")
  endif()

  # The parts named, and those they need, in link order.
  set(wanted core)
  foreach(part IN LISTS ARG_PARTS)
    if(NOT part MATCHES "^(PROCESSOR|GUI|GRAPHICS|SKIN)$")
      message(FATAL_ERROR "${call}: PARTS ${part} is not a part (expected PROCESSOR, GUI, GRAPHICS or SKIN)")
    endif()
  endforeach()
  if("PROCESSOR" IN_LIST ARG_PARTS)
    list(APPEND wanted processor)
  endif()
  # Every library with GUI support carries the colour tables, drawn or not.
  if(ARG_PARTS MATCHES "GUI|GRAPHICS|SKIN")
    list(APPEND wanted gui colour_tables)
  endif()
  if(ARG_PARTS MATCHES "GRAPHICS|SKIN")
    list(APPEND wanted graphics)
  endif()
  if("SKIN" IN_LIST ARG_PARTS)
    list(APPEND wanted skin)
  endif()
  set(parts)
  foreach(part IN LISTS wanted)
    # A part the framework does not have fails here, by name, rather than at link time.
    if(NOT TARGET kvx::${part})
      message(FATAL_ERROR "${call}: the framework has no ${part} part (no target kvx::${part}); "
        "find_package(kvx CONFIG REQUIRED) comes before kvx_add_library")
    endif()
    list(APPEND parts kvx::${part})
  endforeach()

  add_library(${name} MODULE ${ARG_SOURCES})
  target_compile_features(${name} PRIVATE cxx_std_17)
  target_compile_options(${name} PRIVATE ${KVX_WARNING_FLAGS} $<$<BOOL:${KVX_WARNINGS_AS_ERRORS}>:-Werror>)
  # Whole archives: the entry point and the colour tables' initialisers are referenced by
  # nothing in the library's own code, and must go in all the same.
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${parts} -Wl,--no-whole-archive)
  if(TARGET project_sanitizers)
    target_link_libraries(${name} PRIVATE project_sanitizers)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".kvx"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${output}"
    RUNTIME_OUTPUT_DIRECTORY "${output}")
  if(WIN32)
    # -s: the debug information of the static runtime would carry the build machine's paths.
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -s)
  else()
    target_compile_options(${name} PRIVATE -g)
    # The version script alone decides what is exported (--exclude-libs would hide the
    # entry point too: it comes from the kvx::core archive).
    target_link_options(${name} PRIVATE "-Wl,--version-script=${KVX_CMAKE_DIR}/kvx-exports.map")
    # In the fuzz build clang's sanitizer and coverage runtimes are linked statically into
    # the fuzz target that loads the library, so their symbols are resolved at dlopen.
    if(NOT KVX_SANITIZER STREQUAL "fuzz")
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${KVX_CMAKE_DIR}/kvx-exports.map")
  endif()

  set(description "${CMAKE_CURRENT_SOURCE_DIR}/${name}.json")
  if(ARG_DESCRIPTION)
    get_filename_component(description "${ARG_DESCRIPTION}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${description}")
      message(FATAL_ERROR "${call}: DESCRIPTION ${ARG_DESCRIPTION}: no such file (${description})")
    endif()
  endif()
  if(NOT EXISTS "${description}" AND ARG_VALIDATE)
    message(FATAL_ERROR "${call} VALIDATE: no module description ${description} (DESCRIPTION names another)")
  endif()
  # Where the library goes, for a project's own rules (a test that runs it, a copy step).
  set_target_properties(${name} PROPERTIES KVX_OUTPUT_DIRECTORY "${output}")

  if(ARG_VALIDATE AND CMAKE_CROSSCOMPILING)
    message(STATUS "${call} VALIDATE: not run when cross building; validate the Linux build")
  endif()
  if(ARG_VALIDATE AND NOT CMAKE_CROSSCOMPILING)
    if(NOT TARGET kvx::kvxhost)
      message(FATAL_ERROR "${call} VALIDATE: no kvxhost (target kvx::kvxhost); the package installs it on Linux")
    endif()
    # Built under a name of its own, with its description beside it as validate reads it.
    set(staging "${CMAKE_CURRENT_BINARY_DIR}/${name}.unvalidated")
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${staging}" RUNTIME_OUTPUT_DIRECTORY "${staging}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${description}")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${description}" "${staging}/${name}.json"
      COMMAND ${CMAKE_COMMAND} "-DKVXHOST=$<TARGET_FILE:kvx::kvxhost>" "-DLIBRARY=$<TARGET_FILE:${name}>"
        "-DDESCRIPTION=${description}" "-DOUTPUT=${output}" "-DNAME=${name}" -P "${KVX_CMAKE_DIR}/KvxValidate.cmake"
      VERBATIM)
  elseif(EXISTS "${description}")
    # An edited description relinks the library, so that the copy beside it follows.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${description}")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${description}" "${output}/${name}.json")
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set_property(GLOBAL APPEND PROPERTY KVX_LIBRARIES ${name})
  endif()
endfunction()
