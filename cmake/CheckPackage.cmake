# Makes the add-on ZIP in a folder of its own and checks what it holds: the module, the README
# and the simulator's folders, nothing else, and a module that is a Windows executable.
#
#   cmake -DCPACK=... -DCONFIG=CPackConfig.cmake -DOUT=folder -P CheckPackage.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(rc)
  message(FATAL_ERROR "cpack failed:\n${log}")
endif()
file(GLOB zips ${OUT}/*.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one ZIP in ${OUT}, found: ${zips}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} RESULT_VARIABLE rc OUTPUT_VARIABLE listing)
if(rc)
  message(FATAL_ERROR "cannot list ${zips}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
list(REMOVE_ITEM entries "")
list(SORT entries)
set(expected Config/ Config/Vessels/ Meshes/ Modules/ Modules/QELT_Tessaron.dll README_QELT_Tessaron.txt Scenarios/)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "${zips} holds\n  ${entries}\nexpected\n  ${expected}")
endif()

file(MAKE_DIRECTORY ${OUT}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${OUT}/unpacked RESULT_VARIABLE rc)
file(READ ${OUT}/unpacked/Modules/QELT_Tessaron.dll signature LIMIT 2 HEX)
if(rc OR NOT signature STREQUAL "4d5a")
  message(FATAL_ERROR "Modules/QELT_Tessaron.dll in ${zips} is no Windows executable")
endif()
