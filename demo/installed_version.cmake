# Installs a build tree into a fresh prefix and checks what the installed tool says it is.
#
#   cmake -DBUILD=BUILD_TREE -DPREFIX=FOLDER "-DEXPECTED=vesselhost 0.1.0 (Release)" -P installed_version.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} failed:\n${log}")
endif()
execute_process(COMMAND ${PREFIX}/bin/vesselhost --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE version ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT version STREQUAL EXPECTED)
  message(FATAL_ERROR "${PREFIX}/bin/vesselhost --version said '${version}' (exit ${rc}) ${errors}, expected '${EXPECTED}'")
endif()
message("${PREFIX}/bin/vesselhost --version: ${version}")
