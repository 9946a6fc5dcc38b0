# The Windows package (cpack --preset win32): vesselhost with the probe. The tool, the host
# library and the runtime DLLs the two share, the stand-in sound library, the probe's module and
# add-on tree, the demo's script and the package's README, in one folder that runs as it is
# unpacked. The module built here imports the host library, so it is no add-on for the simulator:
# for that there is the module's source package (cmake/SourcePackage.cmake).
install(FILES ${TESSARON_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT windows_package)
install(FILES demo/tessaron_demo.script packages/windows/README_vesselhost_win32.txt
        DESTINATION . COMPONENT windows_package)

set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL addon host windows_package)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGE_NAME vesselhost)
set(windows_package vesselhost-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_FILE_NAME ${windows_package})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(TESSARON_TESTS)
  set(package_test ${CMAKE_BINARY_DIR}/package-test)
  set(unpacked ${package_test}/unpacked/${windows_package})
  add_test(NAME Package.HoldsWhatItsReadmeSaysAndImportsOnlyWhatItNames
           COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DCONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake
                   -DNAME=${windows_package} -DADDON=${PROJECT_SOURCE_DIR}/addon -DOBJDUMP=${CMAKE_OBJDUMP}
                   -DOUT=${package_test} -P ${PROJECT_SOURCE_DIR}/cmake/CheckPackage.cmake)
  set_tests_properties(Package.HoldsWhatItsReadmeSaysAndImportsOnlyWhatItNames PROPERTIES
    FIXTURES_SETUP windows_package)
  # Only what the package holds: the tool from the unpacked folder, its add-on tree and script.
  string(REPLACE ";" "," launcher "${CMAKE_CROSSCOMPILING_EMULATOR}")
  add_test(NAME Package.FliesTheDemoFromTheUnpackedFolder
           COMMAND ${CMAKE_COMMAND} -DVESSELHOST=${unpacked}/bin/vesselhost.exe -DLAUNCHER=${launcher}
                   -DADDON=${unpacked} -DSCRIPT=${unpacked}/tessaron_demo.script -DOUT=${package_test}/flight
                   -P ${PROJECT_SOURCE_DIR}/demo/fly.cmake)
  set_tests_properties(Package.FliesTheDemoFromTheUnpackedFolder PROPERTIES FIXTURES_REQUIRED windows_package)
  add_test(NAME Package.TheReadmesDemoCommandRunsAsWritten
           COMMAND ${CMAKE_COMMAND} -DPACKAGE=${unpacked} -DREADME=README_vesselhost_win32.txt -DLAUNCHER=${launcher}
                   -DEXPECTED=${PROJECT_SOURCE_DIR}/demo/expected-outputs.sha256 -DOUT=${package_test}/readme-demo
                   -P ${PROJECT_SOURCE_DIR}/packages/tests/readme_demo.cmake)
  set_tests_properties(Package.TheReadmesDemoCommandRunsAsWritten PROPERTIES FIXTURES_REQUIRED windows_package)
  add_test(NAME Package.TheToolInItIsAnOptimisedBuild
           COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${unpacked}/bin/vesselhost.exe --version)
  set_tests_properties(Package.TheToolInItIsAnOptimisedBuild PROPERTIES FIXTURES_REQUIRED windows_package
    PASS_REGULAR_EXPRESSION "^vesselhost ${PROJECT_VERSION} \\((Release|RelWithDebInfo)\\)\n$")
endif()
