# The ABI of libvesselhost.so against its baseline cmake/libvesselhost-<line>.abi, where the
# line is the major version (0.<minor> before 1.0), the versions within which the ABI only
# grows. Additions pass; a removed or changed function, variable or public type fails until
# the version starts a new line, for which `cmake --build <dir> --target abi_baseline` writes
# the new baseline.
#   check     the library against the baseline of its line
#   removal   the baseline less one function, as a new library, must fail the check
#   addition  the baseline less one function, as the old library, must pass it
#
#   cmake -DSTEP= -DABIDIFF= -DABIDW= -DLIBRARY= -DHEADERS=dir;dir -DSUPPRESSIONS= -DBASELINES=dir
#         -DVERSION= -DDEBUG_INFO=ON|OFF -DWORK= -P CheckAbi.cmake
cmake_minimum_required(VERSION 3.25)

# Both phrases are the tests' SKIP_REGULAR_EXPRESSION.
if(NOT ABIDIFF OR NOT ABIDW)
  message("ABI not checked: abidiff and abidw are not installed (Debian's abigail-tools)")
  return()
endif()
if(NOT DEBUG_INFO)
  message("ABI not checked: the library is built without debug information, which abidiff reads")
  return()
endif()

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" version "${VERSION}")
if(CMAKE_MATCH_1 EQUAL 0)
  set(line 0.${CMAKE_MATCH_2})
else()
  set(line ${CMAKE_MATCH_1})
endif()
set(baseline ${BASELINES}/libvesselhost-${line}.abi)
if(NOT EXISTS ${baseline})
  file(GLOB others ${BASELINES}/libvesselhost-*.abi)
  if(NOT others)
    message(FATAL_ERROR "no ABI baseline in ${BASELINES}: make ${baseline} with the target abi_baseline")
  endif()
  message("ABI not checked: version ${VERSION} starts the line ${line}, which has no baseline yet; the target abi_baseline writes ${baseline}")
  return()
endif()

set(headers)
foreach(dir ${HEADERS})
  list(APPEND headers --headers-dir2 ${dir})
endforeach()
# abidiff's status: bit 1 an error, 2 a usage error, 4 an ABI change, 8 an incompatible one;
# with --no-added-syms an addition is no change.
function(abi_compare old new result report)
  set(dirs)
  if(new STREQUAL "LIBRARY")
    set(dirs ${headers})
    set(new ${LIBRARY})
  endif()
  execute_process(COMMAND ${ABIDIFF} --no-added-syms --drop-private-types --suppressions ${SUPPRESSIONS} ${dirs}
                          ${old} ${new}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${rc} PARENT_SCOPE)
  set(${report} "${out}${err}" PARENT_SCOPE)
endfunction()

# The baseline less one of the host interface's functions.
function(baseline_less_one out)
  file(READ ${baseline} abi)
  set(symbol _Z8Date2IntPKc)
  string(REGEX REPLACE "    <elf-symbol name='${symbol}'[^\n]*\n" "" abi "${abi}")
  string(FIND "${abi}" "elf-symbol-id='${symbol}'" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${baseline} has no function ${symbol} to leave out")
  endif()
  string(SUBSTRING "${abi}" 0 ${at} before)
  string(FIND "${before}" "<function-decl" start REVERSE)
  string(SUBSTRING "${abi}" ${at} -1 after)
  string(FIND "${after}" "</function-decl>" end)
  math(EXPR end "${at} + ${end} + 16")
  string(SUBSTRING "${abi}" 0 ${start} head)
  string(SUBSTRING "${abi}" ${end} -1 tail)
  file(MAKE_DIRECTORY ${WORK})
  file(WRITE ${out} "${head}${tail}")
endfunction()

if(STEP STREQUAL "check")
  abi_compare(${baseline} LIBRARY rc report)
  if(rc GREATER_EQUAL 4 AND rc LESS 16)
    message(FATAL_ERROR "libvesselhost.so is not compatible with ${baseline}, and the version ${VERSION} says it is "
                        "(a new ${line}.x may only add):\n${report}")
  elseif(rc)
    message(FATAL_ERROR "abidiff failed (${rc}) on ${baseline} and ${LIBRARY}:\n${report}")
  endif()
  message("${LIBRARY} keeps the ABI of ${baseline}")
elseif(STEP STREQUAL "removal" OR STEP STREQUAL "addition")
  baseline_less_one(${WORK}/less-one.abi)
  if(STEP STREQUAL "removal")
    abi_compare(${baseline} ${WORK}/less-one.abi rc report)
    set(expected 12)
  else()
    abi_compare(${WORK}/less-one.abi ${baseline} rc report)
    set(expected 0)
  endif()
  if(NOT rc EQUAL expected)
    message(FATAL_ERROR "an ABI ${STEP} gave abidiff's status ${rc}, not ${expected}:\n${report}")
  endif()
  message("an ABI ${STEP}: abidiff's status ${rc}, as the check needs")
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
