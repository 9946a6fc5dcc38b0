# Makes the module's source package, unpacks it into an empty folder and builds the module from
# it against a stand-in for another host's SDK: this tree's interface header renamed, in a folder
# of its own, with the package's copy of the header removed so that nothing else can serve. The
# package holds what its README lists, its sources are the tree's byte for byte, and the module
# built must pass `vesselhost check`.
#
#   cmake <the packaging arguments> -DSCRIPT=make_source_package.cmake -DOUT=FOLDER
#         (-DCXX=COMPILER | -DTOOLCHAIN=FILE -DLAUNCHER=wine-run.sh,PREFIX -DOBJDUMP=objdump)
#         -DLIBRARY=HOST_LIBRARY -DVESSELHOST=PROGRAM -P source_seam.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/readme.cmake)
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${SOURCE_ROOT} -DFILE_LIST=${FILE_LIST}
                        -DSDK_HEADER=${SDK_HEADER} -DVERSION=${VERSION} -DOUT=${OUT} -P ${SCRIPT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(rc)
  message(FATAL_ERROR "making the source package failed:\n${log}")
endif()
set(name QELT_Tessaron-${VERSION}-source)
file(MAKE_DIRECTORY ${OUT}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${OUT}/${name}.zip WORKING_DIRECTORY ${OUT}/unpacked RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "cannot unpack ${OUT}/${name}.zip")
endif()
set(src ${OUT}/unpacked/${name})
readme_check_holds(${src}/README_QELT_Tessaron_source.txt ${src})

file(STRINGS ${FILE_LIST} files)
foreach(f ${files})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE_ROOT}/${f} ${src}/${f} RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${f} in the source package is not the tree's ${f}")
  endif()
endforeach()
get_filename_component(header_name ${SDK_HEADER} NAME)
if(NOT EXISTS ${src}/vesselhost-sdk/vesselhost/${header_name})
  message(FATAL_ERROR "the source package has no vesselhost-sdk/vesselhost/${header_name}")
endif()

set(sdk ${OUT}/outside-sdk/include)
file(MAKE_DIRECTORY ${sdk})
file(COPY_FILE ${SDK_HEADER} ${sdk}/OutsideHostAPI.h)
file(REMOVE_RECURSE ${src}/vesselhost-sdk)
if(TOOLCHAIN)
  set(compiler -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
else()
  set(compiler -DCMAKE_CXX_COMPILER=${CXX})
endif()
string(REPLACE "," ";" LAUNCHER "${LAUNCHER}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${OUT}/build ${compiler}
                        -DCMAKE_BUILD_TYPE=Release -DTESSARON_HOST_SDK_DIR=${sdk}
                        -DTESSARON_HOST_SDK_HEADER=OutsideHostAPI.h -DTESSARON_HOST_SDK_LIBRARY=${LIBRARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(rc)
  message(FATAL_ERROR "configuring the source package against ${sdk} failed:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${OUT}/build RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(rc)
  message(FATAL_ERROR "building the source package against ${sdk} failed:\n${log}")
endif()

file(GLOB modules ${OUT}/build/module/QELT_Tessaron.*)
list(FILTER modules EXCLUDE REGEX "\\.(a|lib|exp|pdb)$")
list(LENGTH modules count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one module in ${OUT}/build/module, found: ${modules}")
endif()
execute_process(COMMAND ${LAUNCHER} ${VESSELHOST} check ${modules} RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(rc OR NOT report MATCHES "exports: GetModuleVersion ovcExit ovcInit\n.*no misuse of the host interface")
  message(FATAL_ERROR "vesselhost check ${modules} (exit ${rc}):\n${report}${errors}")
endif()
# What the README promises of a build: the install puts the module under Modules, and on
# Windows it imports nothing of the compiler's runtime.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${OUT}/build --prefix ${OUT}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE errors)
get_filename_component(module_name ${modules} NAME)
if(rc OR NOT EXISTS ${OUT}/prefix/Modules/${module_name})
  message(FATAL_ERROR "cmake --install put no Modules/${module_name} into ${OUT}/prefix (${rc}) ${errors}")
endif()
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${modules} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  list(TRANSFORM imports REPLACE "DLL Name: " "")
  string(TOLOWER "${imports}" imports)
  list(SORT imports)
  if(rc OR NOT imports STREQUAL "kernel32.dll;msvcrt.dll;vesselhost.dll")
    message(FATAL_ERROR "${modules} imports from ${imports}, not only the system and the host library")
  endif()
endif()
message("built ${modules} against ${sdk}/OutsideHostAPI.h; vesselhost check:\n${report}")
