# Makes the module's source package: the files that FILE_LIST names (relative to SOURCE_ROOT),
# the package's own CMakeLists.txt and README, and the vesselhost interface header in
# vesselhost-sdk/vesselhost/, in one ZIP with a top folder of the ZIP's name.
#
#   cmake -DSOURCE_ROOT=DIR -DFILE_LIST=FILE -DSDK_HEADER=FILE -DVERSION=X.Y.Z -DOUT=FOLDER -P make_source_package.cmake
cmake_minimum_required(VERSION 3.25)
set(name QELT_Tessaron-${VERSION}-source)
set(stage ${OUT}/${name}-stage)
file(REMOVE_RECURSE ${stage} ${OUT}/${name}.zip)
file(STRINGS ${FILE_LIST} files)
foreach(f ${files})
  if(NOT EXISTS ${SOURCE_ROOT}/${f})
    message(FATAL_ERROR "${FILE_LIST}: ${f} is not in ${SOURCE_ROOT}")
  endif()
  get_filename_component(dir ${f} DIRECTORY)
  file(COPY ${SOURCE_ROOT}/${f} DESTINATION ${stage}/${name}/${dir})
endforeach()
set(PROJECT_VERSION ${VERSION})
configure_file(${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt ${stage}/${name}/CMakeLists.txt @ONLY)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/README_QELT_Tessaron_source.txt DESTINATION ${stage}/${name})
file(COPY ${SDK_HEADER} DESTINATION ${stage}/${name}/vesselhost-sdk/vesselhost)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}/${name}.zip --format=zip ${name}
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "cannot write ${OUT}/${name}.zip")
endif()
file(REMOVE_RECURSE ${stage})
message("wrote ${OUT}/${name}.zip")
