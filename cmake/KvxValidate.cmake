# Run by kvx_add_library(... VALIDATE) after each build of a library:
#   cmake -DKVXHOST=<kvxhost> -DLIBRARY=<library.kvx> -P KvxValidate.cmake
# A failing check fails the build, and the library is removed so that the next build
# makes and validates it again rather than finding it up to date.
execute_process(COMMAND "${KVXHOST}" validate "${LIBRARY}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${LIBRARY}")
  # NOTICE: printed as written, so that the command stays on one line to copy.
  message(NOTICE "kvxhost validate failed on ${LIBRARY} (exit ${status}); the library was removed.\n"
    "Rerun the checks with:\n  \"${KVXHOST}\" validate \"${LIBRARY}\"\n"
    "(each failure above prints the command that reruns that check alone)")
  message(FATAL_ERROR "kvx_add_library(... VALIDATE): the library failed its checks")
endif()
