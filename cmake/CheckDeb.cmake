# The Debian package of the SDK, one step per STEP:
#   package  cpack makes exactly vesselhost_<VERSION>_<arch>.deb, unpacked (dpkg-deb -x) into
#            OUT/root as it would be installed, without dpkg's database
#   lintian  lintian reports no error on it (its overrides say why each finding it leaves is meant)
#
#   cmake -DSTEP= -DCPACK= -DCONFIG=CPackConfig.cmake -DOUT= -DVERSION= [-DLINTIAN=] -P CheckDeb.cmake
cmake_minimum_required(VERSION 3.25)

if(STEP STREQUAL "package")
  file(REMOVE_RECURSE ${OUT})
  execute_process(COMMAND ${CPACK} --config ${CONFIG} -G DEB -B ${OUT}/package
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(rc)
    message(FATAL_ERROR "cpack failed:\n${log}")
  endif()
  file(GLOB debs ${OUT}/package/*.deb)
  list(LENGTH debs count)
  if(NOT count EQUAL 1 OR NOT debs MATCHES "/vesselhost_${VERSION}_[a-z0-9]+\\.deb$")
    message(FATAL_ERROR "expected one vesselhost_${VERSION}_<arch>.deb, cpack made: ${debs}")
  endif()
  execute_process(COMMAND dpkg-deb -x ${debs} ${OUT}/root RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "dpkg-deb cannot unpack ${debs}: ${err}")
  endif()
  file(WRITE ${OUT}/deb-name "${debs}")
  message("${debs} unpacked into ${OUT}/root")

elseif(STEP STREQUAL "lintian")
  if(NOT LINTIAN)
    message("lintian is not installed: the package is not checked")
    return()
  endif()
  file(READ ${OUT}/deb-name deb)
  execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${deb} OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "(^|\n)E: [^\n]*" errors "${out}")
  if(errors)
    message(FATAL_ERROR "lintian finds errors in ${deb}:\n${out}")
  endif()
  message("lintian finds no error in ${deb}:\n${out}")

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
