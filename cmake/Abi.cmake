# The ABI of libvesselhost.so held to its baseline (cmake/CheckAbi.cmake says how), on the
# builds with debug information; without abigail-tools the tests say so and are skipped.
if(WIN32 OR APPLE)
  return()
endif()
find_program(TESSARON_ABIDIFF abidiff)
find_program(TESSARON_ABIDW abidw)
set(abi_headers ${PROJECT_SOURCE_DIR}/include/vesselhost ${VESSELHOST_GENERATED_INCLUDE}/vesselhost)
set(abi_suppressions ${PROJECT_SOURCE_DIR}/cmake/libvesselhost.abignore)
if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  set(abi_debug_info ON)
else()
  set(abi_debug_info OFF)
endif()

# Writes the baseline of the version's line: on purpose only, when the version starts one.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" abi_version "${PROJECT_VERSION}")
if(CMAKE_MATCH_1 EQUAL 0)
  set(abi_line 0.${CMAKE_MATCH_2})
else()
  set(abi_line ${CMAKE_MATCH_1})
endif()
if(TESSARON_ABIDW)
  set(abi_dirs)
  foreach(dir ${abi_headers})
    list(APPEND abi_dirs --headers-dir ${dir})
  endforeach()
  add_custom_target(abi_baseline
    COMMAND ${TESSARON_ABIDW} ${abi_dirs} --drop-private-types --no-show-locs --no-corpus-path
            --suppressions ${abi_suppressions} --out-file ${PROJECT_SOURCE_DIR}/cmake/libvesselhost-${abi_line}.abi
            $<TARGET_FILE:vesselhost_lib>
    DEPENDS vesselhost_lib
    COMMENT "Writing the ABI baseline cmake/libvesselhost-${abi_line}.abi"
    VERBATIM)
endif()

if(TESSARON_TESTS)
  foreach(step check removal addition)
    add_test(NAME Abi.${step}
             COMMAND ${CMAKE_COMMAND} -DSTEP=${step} -DABIDIFF=${TESSARON_ABIDIFF} -DABIDW=${TESSARON_ABIDW}
                     -DLIBRARY=$<TARGET_FILE:vesselhost_lib> "-DHEADERS=${abi_headers}"
                     -DSUPPRESSIONS=${abi_suppressions} -DBASELINES=${PROJECT_SOURCE_DIR}/cmake
                     -DVERSION=${PROJECT_VERSION} -DDEBUG_INFO=${abi_debug_info}
                     -DWORK=${PROJECT_BINARY_DIR}/abi-test/${step} -P ${PROJECT_SOURCE_DIR}/cmake/CheckAbi.cmake)
    set_tests_properties(Abi.${step} PROPERTIES SKIP_REGULAR_EXPRESSION "ABI not checked: ")
  endforeach()
endif()
