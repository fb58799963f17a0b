# The screenshot program writes every scene it lists, in both languages, each a PNG file with
# something in it.
# Run with -DPROGRAM=<screenshots> -DDIR=<scratch folder>.
file(REMOVE_RECURSE ${DIR})

execute_process(COMMAND ${PROGRAM} --list TIMEOUT 60
                RESULT_VARIABLE rc OUTPUT_VARIABLE listed ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "screenshots --list ended with '${rc}':\n${err}")
endif()
string(REGEX MATCHALL "[^\n]+" scenes "${listed}")
list(LENGTH scenes count)
if(count EQUAL 0)
  message(FATAL_ERROR "screenshots --list names no scene")
endif()

execute_process(COMMAND ${PROGRAM} --out ${DIR} TIMEOUT 240
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "screenshots --out ended with '${rc}':\n${out}\n${err}")
endif()

set(faults "")
foreach(scene IN LISTS scenes)
  foreach(language cs en)
    set(png ${DIR}/${scene}-${language}.png)
    if(NOT EXISTS ${png})
      string(APPEND faults "  ${scene}-${language}.png: not written\n")
      continue()
    endif()
    # The PNG signature, then the first chunk: the image header.
    file(READ ${png} head LIMIT 16 HEX)
    file(SIZE ${png} size)
    if(NOT head STREQUAL "89504e470d0a1a0a0000000d49484452" OR size LESS 100)
      string(APPEND faults "  ${scene}-${language}.png: no PNG image (${size} bytes)\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "of ${count} scenes:\n${faults}")
endif()
message(STATUS "${count} scenes, each written in both languages")
