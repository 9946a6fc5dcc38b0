# Runs the demo command of a package README as it is written there, in a copy of the unpacked
# package, and checks that the files it writes are the bytes demo/expected-outputs.sha256 lists.
#
#   cmake -DPACKAGE=UNPACKED_FOLDER -DREADME=NAME -DLAUNCHER=wine-run.sh,PREFIX -DEXPECTED=FILE
#         -DOUT=FOLDER -P readme_demo.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/readme.cmake)
file(REMOVE_RECURSE ${OUT})
file(COPY ${PACKAGE}/ DESTINATION ${OUT})
readme_rows(${OUT}/${README} "Running the demo" rows)
list(LENGTH rows count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${README}: expected one command under 'Running the demo', found: ${rows}")
endif()
separate_arguments(command WINDOWS_COMMAND "${rows}")
string(REPLACE "," ";" LAUNCHER "${LAUNCHER}")
execute_process(COMMAND ${LAUNCHER} ${command} WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc
                OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "'${rows}' in ${OUT} failed (${rc}):\n${log}")
endif()

file(STRINGS ${EXPECTED} lines)
set(checked)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    message(FATAL_ERROR "${EXPECTED}: not a line of a digest and a file name: '${line}'")
  endif()
  # The reload that writes it is demo/fly.cmake's, not the README's command.
  if(CMAKE_MATCH_2 STREQUAL "reloaded.scn")
    continue()
  endif()
  set(digest_expected ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(NOT EXISTS ${OUT}/${name})
    message(FATAL_ERROR "'${rows}' wrote no ${name}")
  endif()
  file(SHA256 ${OUT}/${name} digest)
  if(NOT digest STREQUAL digest_expected)
    message(FATAL_ERROR "${OUT}/${name}, written by '${rows}', is not the bytes every build writes")
  endif()
  list(APPEND checked ${name})
endforeach()
message("'${rows}' wrote ${checked}: the bytes every build writes")
