# The SDK as a Debian package (cpack -G DEB in a Linux build): vesselhost_<version>_<arch>.deb
# holds what `cmake --install` installs, under /usr, with Debian's copyright and changelog
# files. The test Deb.BuildsTheExampleFromTheUnpackedPackage unpacks it into an empty root and
# builds examples/beacon against it; lintian's errors fail Deb.Lintian where lintian is.
set(TESSARON_DEB_MAINTAINER "vesselhost developers <vesselhost@example.org>" CACHE STRING
    "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesselhost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSARON_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python binding, which dpkg-shlibdeps does not see as needing the interpreter.
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
# ldconfig runs on a trigger, after the package's files are in place.
file(WRITE ${CMAKE_BINARY_DIR}/deb-control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb-control/triggers)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "headless host and SDK for vessel modules")
set(CPACK_PACKAGE_DESCRIPTION "vesselhost loads vessel modules, flies their scenarios without a simulator and
checks what they do. The package holds the command-line host, its library, the public
headers, the CMake package and pkg-config files for building and testing modules, and
the guide to writing one.")
set(CPACK_STRIP_FILES ON)
# The components of `cmake --install` and Debian's files, which only the package holds.
set(CPACK_COMPONENTS_ALL host sdk probe deb)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

# Debian's copyright and changelog files, which every package carries.
set(deb_doc ${CMAKE_BINARY_DIR}/deb-doc)
file(WRITE ${deb_doc}/copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vesselhost

Files: *
Copyright: vesselhost developers
License: see the source tree
")
string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${deb_doc}/changelog "vesselhost (${PROJECT_VERSION}) unstable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n -- ${TESSARON_DEB_MAINTAINER}  ${deb_date}\n")
add_custom_command(OUTPUT ${deb_doc}/changelog.gz
  COMMAND gzip -9 -n -k -f ${deb_doc}/changelog
  DEPENDS ${deb_doc}/changelog)
add_custom_target(deb_changelog ALL DEPENDS ${deb_doc}/changelog.gz)
install(FILES ${deb_doc}/copyright ${deb_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vesselhost
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/vesselhost.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME vesselhost COMPONENT deb EXCLUDE_FROM_ALL)
include(CPack)

# Beside the installed tree's tests (cmake/Install.cmake), outside the source tree, which the
# example's build must not see.
if(TESSARON_TESTS AND DEFINED sdk_work)
  find_program(TESSARON_LINTIAN lintian)
  set(deb_work ${sdk_work}-deb)
  set(deb_args -DCPACK=${CMAKE_CPACK_COMMAND} -DCONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake -DOUT=${deb_work}
               -DVERSION=${PROJECT_VERSION} -DLINTIAN=${TESSARON_LINTIAN})
  add_test(NAME Deb.package COMMAND ${CMAKE_COMMAND} -DSTEP=package ${deb_args} -P ${PROJECT_SOURCE_DIR}/cmake/CheckDeb.cmake)
  add_test(NAME Deb.lintian COMMAND ${CMAKE_COMMAND} -DSTEP=lintian ${deb_args} -P ${PROJECT_SOURCE_DIR}/cmake/CheckDeb.cmake)
  set_tests_properties(Deb.lintian PROPERTIES SKIP_REGULAR_EXPRESSION "lintian is not installed")
  # The package's own copy of the example, built and tested against the unpacked package alone.
  add_test(NAME Deb.example
           COMMAND ${CMAKE_COMMAND} -DSTEP=example -DPREFIX=${deb_work}/root/usr -DWORK=${deb_work}/work
                   -DSOURCE=${deb_work}/root/usr/share/doc/vesselhost -DCXX=${CMAKE_CXX_COMPILER} "-DFLAGS=${sdk_flags}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckSdk.cmake)
  set_tests_properties(Deb.package PROPERTIES FIXTURES_SETUP deb_root RESOURCE_LOCK deb_build)
  set_tests_properties(Deb.lintian Deb.example PROPERTIES FIXTURES_REQUIRED deb_root)
endif()
