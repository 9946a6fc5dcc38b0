# The module's source package (target source_package): the sources of the module target and its
# scenario-value library with the headers beside them, the module's CMakeLists.txt and what it
# includes, and the host interface header as the default SDK. The list is taken from the targets,
# so that a source added to the module is in the package too.
set(source_package_files module/CMakeLists.txt cmake/HostSdk.cmake cmake/vesselhostModule.cmake
    cmake/vesselhost_exports.map)
foreach(target QELT_Tessaron tessaron_value_text)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source ${sources})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
    get_filename_component(folder ${source} DIRECTORY)
    file(GLOB headers ${folder}/*.h)
    foreach(file ${source} ${headers})
      file(RELATIVE_PATH file ${PROJECT_SOURCE_DIR} ${file})
      list(APPEND source_package_files ${file})
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES source_package_files)
list(SORT source_package_files)
list(JOIN source_package_files "\n" source_package_text)
set(TESSARON_SOURCE_PACKAGE_LIST ${CMAKE_BINARY_DIR}/source-package-files.txt)
file(CONFIGURE OUTPUT ${TESSARON_SOURCE_PACKAGE_LIST} CONTENT "${source_package_text}\n")

set(TESSARON_SOURCE_PACKAGE_ARGS -DSOURCE_ROOT=${PROJECT_SOURCE_DIR} -DFILE_LIST=${TESSARON_SOURCE_PACKAGE_LIST}
    -DSDK_HEADER=${PROJECT_SOURCE_DIR}/include/vesselhost/host_interface.h -DVERSION=${PROJECT_VERSION})
set(TESSARON_SOURCE_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packages/source/make_source_package.cmake)
add_custom_target(source_package
  COMMAND ${CMAKE_COMMAND} ${TESSARON_SOURCE_PACKAGE_ARGS} -DOUT=${CMAKE_BINARY_DIR}/package
          -P ${TESSARON_SOURCE_PACKAGE_SCRIPT}
  COMMENT "Making the module's source package in ${CMAKE_BINARY_DIR}/package")

# The seam: the package, unpacked into an empty folder, builds against a stand-in for another
# host's SDK (this tree's header under another name, the package's own copy removed), and the
# module it makes passes the host's check; on Windows with the same cross compiler, under wine.
if(TESSARON_TESTS AND NOT TESSARON_SANITIZE)
  set(compiler -DCXX=${CMAKE_CXX_COMPILER})
  if(CMAKE_CROSSCOMPILING)
    string(REPLACE ";" "," launcher "${CMAKE_CROSSCOMPILING_EMULATOR}")
    set(compiler -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -DLAUNCHER=${launcher} -DOBJDUMP=${CMAKE_OBJDUMP})
  endif()
  add_test(NAME SourcePackage.BuildsTheModuleUnchangedAgainstAnOutsideSdk
    COMMAND ${CMAKE_COMMAND} ${TESSARON_SOURCE_PACKAGE_ARGS} -DSCRIPT=${TESSARON_SOURCE_PACKAGE_SCRIPT}
            -DOUT=${CMAKE_BINARY_DIR}/source-package-test ${compiler}
            -DLIBRARY=$<TARGET_LINKER_FILE:vesselhost_lib> -DVESSELHOST=$<TARGET_FILE:vesselhost>
            -P ${PROJECT_SOURCE_DIR}/packages/tests/source_seam.cmake)
endif()
