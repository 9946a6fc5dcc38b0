# The add-on as a ZIP that users unpack into the simulator's folder: the install component
# "addon" alone, which is the module under Modules, the probe's files and the README.
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL addon)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGE_NAME QELT_Tessaron)
set(CPACK_PACKAGE_FILE_NAME QELT_Tessaron-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Unpacked straight into the simulator's folder, so no folder of the package's own name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(TESSARON_TESTS)
  add_test(NAME Package.ZipHoldsTheModuleAndTheAddonTree
           COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DCONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake
                   -DADDON=${PROJECT_SOURCE_DIR}/addon
                   -DOUT=${CMAKE_BINARY_DIR}/package-test -P ${PROJECT_SOURCE_DIR}/cmake/CheckPackage.cmake)
endif()
