# A --settings that names a file that is not there (a typo) ends the start, and a -regserver,
# with exit status 2 and a message naming the file, and writes nothing: no settings file, no
# registry file, no service files. Removing the registration needs no settings. Once the file
# exists (empty), the same start reads it, serves until --quit-after, ends in order with exit
# code 0 and writes the settings back.
# Run with -DPROGRAM=<VornOPCServer> -DDIR=<scratch folder> and XDG_DATA_HOME=<DIR>/data.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
if(NOT "$ENV{XDG_DATA_HOME}" STREQUAL "${DIR}/data")
  message(FATAL_ERROR "run with XDG_DATA_HOME=${DIR}/data, not '$ENV{XDG_DATA_HOME}'")
endif()
set(SETTINGS ${DIR}/VornOPCServer.ini)
include(${CMAKE_CURRENT_LIST_DIR}/require_text.cmake)

function(run_program want)
  execute_process(COMMAND ${PROGRAM} ${ARGN} TIMEOUT 20 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL want)
    message(FATAL_ERROR "${ARGN}: ended with '${rc}' (want ${want}):\n${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

foreach(switch "" -regserver)
  run_program(2 ${switch} --settings ${SETTINGS} --quit-after 200)
  require("${err}" "Settings file ${SETTINGS} named by --settings does not exist.")
  file(GLOB_RECURSE written LIST_DIRECTORIES true ${DIR}/*)
  if(written)
    message(FATAL_ERROR "'${switch}' with a missing settings file wrote: ${written}")
  endif()
endforeach()

run_program(0 -unregserver --settings ${SETTINGS})

file(WRITE ${SETTINGS} "")
run_program(0 --settings ${SETTINGS} --quit-after 200)
file(READ ${SETTINGS} settings)
require("${settings}" "\nIsRegistered=1\n")
