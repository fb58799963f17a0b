# "cmake --install BUILD --prefix P" into a scratch prefix: the server, opcclient and plcsim in
# P/bin, a valid desktop entry and a systemd user unit that name the installed server by its
# full path, the unit running it headless on the settings file it names, and the example of
# that file. The installed programs run from there, and the server runs headless on a copy of
# the example settings and ends in order.
# Run with -DBUILD=<build folder> -DDIR=<scratch folder> and XDG_DATA_HOME=<DIR>/data.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
if(NOT "$ENV{XDG_DATA_HOME}" STREQUAL "${DIR}/data")
  message(FATAL_ERROR "run with XDG_DATA_HOME=${DIR}/data, not '$ENV{XDG_DATA_HOME}'")
endif()
set(P ${DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} TIMEOUT 60 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ended with '${rc}':\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/require_text.cmake)

# The install writes the list of its files into the build folder; the list of the user's own
# last install stays.
set(manifest ${BUILD}/install_manifest.txt)
if(EXISTS ${manifest})
  file(COPY_FILE ${manifest} ${DIR}/install_manifest.txt)
endif()
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${P})
file(STRINGS ${manifest} installed)
if(EXISTS ${DIR}/install_manifest.txt)
  file(COPY_FILE ${DIR}/install_manifest.txt ${manifest})
else()
  file(REMOVE ${manifest})
endif()
list(LENGTH installed count)
if(NOT count EQUAL 8)
  message(FATAL_ERROR "the install wrote ${count} files, want 8:\n${installed}")
endif()

foreach(file share/icons/hicolor/scalable/apps/vornopcserver.svg share/doc/VornOPCServer/README.md)
  if(NOT EXISTS ${P}/${file})
    message(FATAL_ERROR "no ${P}/${file}")
  endif()
endforeach()

set(entry ${P}/share/applications/vornopcserver.desktop)
file(READ ${entry} text)
require("${text}" "\nExec=\"${P}/bin/VornOPCServer\"\n")
require("${text}" "\nIcon=vornopcserver\n")
run(desktop-file-validate ${entry})

file(READ ${P}/share/systemd/user/vornopcserver.service text)
require("${text}" "\nExecStart=\"${P}/bin/VornOPCServer\" --headless --settings \"%h/.config/VornOPCServer/VornOPCServer.ini\"\n")
require("${text}" "\n[Install]\nWantedBy=default.target\n")

run(${P}/bin/VornOPCServer --version)
require("${out}" "VornOPCServer ")
run(${P}/bin/opcclient --help)
run(${P}/bin/plcsim --help)

# As the unit starts it, on a copy of the example settings.
file(COPY ${P}/share/VornOPCServer/VornOPCServer.ini DESTINATION ${DIR}/config)
run(${P}/bin/VornOPCServer --headless --settings ${DIR}/config/VornOPCServer.ini --quit-after 200)
require("${err}" "Settings read from ${DIR}/config/VornOPCServer.ini")
file(READ ${DIR}/config/VornOPCServer.ini text)
require("${text}" "IsRegistered=1")
