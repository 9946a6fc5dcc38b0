# The API reference of the public headers (Doxygen's HTML), built with everything else when
# Debian's doxygen is there and installed as share/doc/vesselhost/api/; without doxygen there
# is none, and the install goes on without it.
find_package(Doxygen QUIET)
set(VESSELHOST_API_REFERENCE OFF)
if(DOXYGEN_FOUND)
  set(VESSELHOST_API_REFERENCE ON)
  set(DOXYGEN_PROJECT_NAME vesselhost)
  set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
  set(DOXYGEN_PROJECT_BRIEF "the host interface of vessel modules and the in-process host API")
  set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/api-reference)
  set(DOXYGEN_GENERATE_HTML YES)
  set(DOXYGEN_GENERATE_LATEX NO)
  set(DOXYGEN_QUIET YES)
  set(DOXYGEN_WARN_IF_UNDOCUMENTED NO)
  set(DOXYGEN_FULL_PATH_NAMES NO)
  set(DOXYGEN_HTML_TIMESTAMP NO)
  # The export marks before class and function names are no names of their own.
  set(DOXYGEN_PREDEFINED "HOSTAPI=" "MODULE_EXPORT=")
  file(GLOB api_headers ${PROJECT_SOURCE_DIR}/include/vesselhost/*.h)
  # version.h, which the build generates, holds the version macros alone, which the title shows.
  doxygen_add_docs(api_reference ${api_headers}
                   ALL USE_STAMP_FILE COMMENT "The API reference of the public headers")
  install(DIRECTORY ${DOXYGEN_OUTPUT_DIRECTORY}/html/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vesselhost/api
          COMPONENT sdk OPTIONAL)
endif()
