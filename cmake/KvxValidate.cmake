# Run by kvx_add_library(... VALIDATE) after each build of a library, on the file it built
# under a name of its own:
#   cmake -DKVXHOST=<kvxhost> -DLIBRARY=<staged .kvx> -DDESCRIPTION=<.json> -DOUTPUT=<dir>
#         -DNAME=<Library> -P KvxValidate.cmake
# Passed: the library is copied beside its place and renamed over <dir>/<Library>.kvx (one
# step, so a watcher sees the old file or the new one, never a part), after its
# description. Refused: it is kept as <dir>/<Library>.failed.kvx, the staged file is removed
# so that the next build makes and validates it again, and the build fails; the library in
# place, if any, is left as it was.
set(placed "${OUTPUT}/${NAME}.kvx")
set(failed "${OUTPUT}/${NAME}.failed.kvx")
file(MAKE_DIRECTORY "${OUTPUT}")
execute_process(COMMAND "${KVXHOST}" validate "${LIBRARY}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(COPY_FILE "${LIBRARY}" "${failed}")
  file(COPY_FILE "${DESCRIPTION}" "${OUTPUT}/${NAME}.failed.json")
  file(REMOVE "${LIBRARY}")
  set(kept "")
  if(EXISTS "${placed}")
    set(kept " ${placed} is the last build that passed, left in place.")
  endif()
  # NOTICE: printed as written, so that the command stays on one line to copy.
  message(NOTICE "kvxhost validate failed on ${NAME}.kvx (exit ${status}); the build was refused and kept as "
    "${failed}.${kept}\n"
    "Rerun the checks on it with:\n  \"${KVXHOST}\" validate \"${failed}\"\n"
    "(each failure above prints the command that reruns that check alone)")
  message(FATAL_ERROR "kvx_add_library(... VALIDATE): the library failed its checks")
endif()
file(COPY_FILE "${DESCRIPTION}" "${OUTPUT}/${NAME}.json" ONLY_IF_DIFFERENT)
file(COPY_FILE "${LIBRARY}" "${OUTPUT}/.${NAME}.kvx.part")
file(RENAME "${OUTPUT}/.${NAME}.kvx.part" "${placed}")
file(REMOVE "${failed}" "${OUTPUT}/${NAME}.failed.json")
