# The add-on as a ZIP that users unpack into the simulator's folder: the module under
# Modules, the folders the simulator reads the probe's files from, and the add-on's README.
install(TARGETS QELT_Tessaron LIBRARY DESTINATION Modules RUNTIME DESTINATION Modules)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/addon/ DESTINATION .)
foreach(folder Meshes Config/Vessels Scenarios)
  install(DIRECTORY DESTINATION ${folder})
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME QELT_Tessaron)
set(CPACK_PACKAGE_FILE_NAME QELT_Tessaron-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Unpacked straight into the simulator's folder, so no folder of the package's own name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(TESSARON_TESTS)
  add_test(NAME Package.ZipHoldsTheModuleReadmeAndFolders
           COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DCONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake
                   -DOUT=${CMAKE_BINARY_DIR}/package-test -P ${PROJECT_SOURCE_DIR}/cmake/CheckPackage.cmake)
endif()
