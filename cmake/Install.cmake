# `cmake --install` lays out the SDK:
#
#   bin/vesselhost, bin/VesselSound.*        the command-line host and the stand-in sound library
#   lib/libvesselhost.so                     the host library (bin/vesselhost.dll on Windows)
#   lib/vesselhost/libvesselhost.so          the tool's own copy of it, which exports the host's classes
#   include/vesselhost/                      the public headers
#   lib/cmake/vesselhost/                    vesselhostConfig.cmake, its version file, the targets, the helpers
#   lib/pkgconfig/vesselhost.pc
#   share/doc/vesselhost/                    the guide to writing a module, the mesh format, the
#                                            example modules examples/beacon and examples/lander
#                                            with their tests, and
#                                            api/, the API reference, where doxygen is found
#   share/vesselhost/addons/                 the probe's add-on tree (component "probe")
#
# The add-on tree alone, laid out at the top of the prefix as a simulator's folder wants it, is
# the component "addon", which only `cmake --install --component addon` and the Windows
# package install.
include(CMakePackageConfigHelpers)

set(VESSELHOST_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vesselhost)

# vesselhost::gtest names GoogleTest as the author's find_package(GTest) gives it. A cross
# build makes its own GoogleTest, which no installed tree can name: its tree has no fixture.
set(sdk_targets vesselhost_lib vesselhost_interface)
if(NOT TARGET gtest)
  list(APPEND sdk_targets vesselhost_gtest)
endif()
install(TARGETS ${sdk_targets} EXPORT vesselhostTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk)
install(TARGETS VesselSound LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
if(TARGET vesselhost)
  if(WIN32)
    install(TARGETS vesselhost EXPORT vesselhostTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
  else()
    # The tool's own copy of the library (host/CMakeLists.txt says why there are two), found
    # through the tool's RPATH, which unlike a RUNPATH comes before LD_LIBRARY_PATH: a user's
    # LD_LIBRARY_PATH naming lib/ must not hand the tool the public copy, which lacks vh::.
    install(TARGETS vesselhost_internal LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vesselhost COMPONENT host)
    set_target_properties(vesselhost PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}/vesselhost")
    target_link_options(vesselhost PRIVATE "LINKER:--disable-new-dtags")
    install(TARGETS vesselhost EXPORT vesselhostTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
  endif()
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vesselhost DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk
        FILES_MATCHING PATTERN "*.h")
install(FILES ${VESSELHOST_GENERATED_INCLUDE}/vesselhost/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesselhost COMPONENT sdk)

install(EXPORT vesselhostTargets NAMESPACE vesselhost:: DESTINATION ${VESSELHOST_CMAKE_DIR} COMPONENT sdk)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vesselhostConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sdk/vesselhostConfig.cmake INSTALL_DESTINATION ${VESSELHOST_CMAKE_DIR})
# 0.x: a new minor version may change the API, so only the same minor version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdk/vesselhostConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sdk/vesselhostConfig.cmake ${PROJECT_BINARY_DIR}/sdk/vesselhostConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/vesselhostModule.cmake ${PROJECT_SOURCE_DIR}/cmake/vesselhost_exports.map
        DESTINATION ${VESSELHOST_CMAKE_DIR} COMPONENT sdk)

install(FILES ${PROJECT_SOURCE_DIR}/docs/writing-a-module.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vesselhost
        COMPONENT sdk)
install(FILES ${PROJECT_SOURCE_DIR}/host/mesh/FORMAT.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vesselhost
        RENAME mesh-format.md COMPONENT sdk)
# The outside modules of the guide with their tests, to copy and build against the installed tree.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/beacon ${PROJECT_SOURCE_DIR}/examples/lander
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vesselhost/examples COMPONENT sdk)

include(${PROJECT_SOURCE_DIR}/cmake/ApiReference.cmake)

# The .pc file finds the prefix from its own place, so that the tree can move.
file(RELATIVE_PATH VESSELHOST_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vesselhost.pc.in ${PROJECT_BINARY_DIR}/sdk/vesselhost.pc @ONLY)
# vesselhost-module.pc: the flags of a vessel module built by hand, which export the entry
# points alone as vesselhost_add_module does.
configure_file(${PROJECT_SOURCE_DIR}/cmake/vesselhost-module.pc.in ${PROJECT_BINARY_DIR}/sdk/vesselhost-module.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sdk/vesselhost.pc ${PROJECT_BINARY_DIR}/sdk/vesselhost-module.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)

# tessaron_install_addon(DESTINATION COMPONENT [EXCLUDE_FROM_ALL]): the probe's add-on tree,
# Modules, Config, Meshes, Scenarios and its README, at DESTINATION.
function(tessaron_install_addon destination component)
  set(more ${ARGN})
  install(TARGETS QELT_Tessaron LIBRARY DESTINATION ${destination}/Modules COMPONENT ${component} ${more}
          RUNTIME DESTINATION ${destination}/Modules COMPONENT ${component} ${more})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/addon/Config ${PROJECT_SOURCE_DIR}/addon/Scenarios
          DESTINATION ${destination} COMPONENT ${component} ${more})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/addon/Meshes DESTINATION ${destination} COMPONENT ${component} ${more}
          FILES_MATCHING PATTERN "*.msh")
  install(FILES ${PROJECT_SOURCE_DIR}/addon/README_QELT_Tessaron.txt DESTINATION ${destination}
          COMPONENT ${component} ${more})
endfunction()
tessaron_install_addon(${CMAKE_INSTALL_DATADIR}/vesselhost/addons probe)
tessaron_install_addon(. addon EXCLUDE_FROM_ALL)

# What the rules above install and nothing else (`cmake --build --target sdk`), so that an
# install builds no test, benchmark, fuzzer or picture tool.
add_custom_target(sdk)
foreach(target vesselhost_lib vesselhost_internal vesselhost VesselSound QELT_Tessaron vesselhost_python api_reference)
  if(TARGET ${target})
    add_dependencies(sdk ${target})
  endif()
endforeach()

# The installed tree as an outside module author uses it. A cross build's tree would need the
# target's toolchain and an emulator to use; the Linux builds prove the tree.
if(TESSARON_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32 AND TARGET vesselhost)
  # Outside the source tree, which may hold the build tree: the example must see no path of it.
  string(MD5 build_hash ${PROJECT_BINARY_DIR})
  string(SUBSTRING ${build_hash} 0 12 build_hash)
  if(DEFINED ENV{TMPDIR})
    set(sdk_work $ENV{TMPDIR}/vesselhost-sdk-${build_hash})
  else()
    set(sdk_work /tmp/vesselhost-sdk-${build_hash})
  endif()
  if(TESSARON_SANITIZE)
    # The installed library carries the sanitizers, so whatever links it must too.
    set(sdk_flags "-fsanitize=address,undefined")
  endif()
  set(sdk_steps install layout headers pkgconfig pkgmodule example readme)
  find_program(VESSELHOST_MINGW_CXX i686-w64-mingw32-g++-posix)
  if(VESSELHOST_MINGW_CXX)
    list(APPEND sdk_steps windows)
  endif()
  foreach(step ${sdk_steps})
    add_test(NAME Sdk.${step}
             COMMAND ${CMAKE_COMMAND} -DSTEP=${step} -DBUILD=${PROJECT_BINARY_DIR} -DPREFIX=${sdk_work}/prefix
                     -DWORK=${sdk_work} -DSOURCE=${PROJECT_SOURCE_DIR} -DCXX=${CMAKE_CXX_COMPILER}
                     -DVERSION=${PROJECT_VERSION} "-DFLAGS=${sdk_flags}" -DNM=${CMAKE_NM}
                     -DAPI_REFERENCE=${VESSELHOST_API_REFERENCE}
                     -DTOOLCHAIN=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckSdk.cmake)
  endforeach()
  # The docs' command blocks and the examples, run with the installed tool from outside the tree;
  # the Python ones need the installed binding, which a sanitized build leaves out.
  if(TARGET vesselhost_python)
    add_test(NAME Docs.commands COMMAND ${TESSARON_PYTHON_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/docs/run_docs.py
                                        --prefix ${sdk_work}/prefix --source ${PROJECT_SOURCE_DIR})
    set_tests_properties(Docs.commands PROPERTIES FIXTURES_REQUIRED sdk_prefix)
    add_test(NAME Docs.runner COMMAND ${TESSARON_PYTHON_EXECUTABLE} -m pytest -q -p no:cacheprovider
                                      ${PROJECT_SOURCE_DIR}/tests/docs/test_run_docs.py)
    set_tests_properties(Docs.runner PROPERTIES ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endif()
  set_tests_properties(Sdk.install PROPERTIES FIXTURES_SETUP sdk_prefix)
  add_test(NAME Exports.HostLibrary
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:vesselhost_lib>
                   -DALLOWLIST=${PROJECT_SOURCE_DIR}/cmake/libvesselhost.symbols -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
  list(TRANSFORM sdk_steps PREPEND Sdk.)
  list(REMOVE_ITEM sdk_steps Sdk.install)
  set_tests_properties(${sdk_steps} PROPERTIES FIXTURES_REQUIRED sdk_prefix)
endif()
