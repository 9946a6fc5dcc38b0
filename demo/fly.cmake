# The demo as `./dev.sh demo` flies it, and as its test flies it in every build: the probe's
# whole story with a save, a trace and (where pictures are built) a plot, then a reload of the
# saved file in a fresh host, whose save must be the same file. The text outputs must be the
# very bytes listed in expected-outputs.sha256, whatever the build type or platform: an optimised
# build that computed one bit differently from the Debug build fails here.
#
#   cmake -DVESSELHOST=PROGRAM -DOUT=FOLDER [-DPLOT=ON] [-DLAUNCHER=wine-run.sh,PREFIX]
#         [-DADDON=TREE -DSCRIPT=FILE] -P fly.cmake
#
# ADDON and SCRIPT default to the source tree's addon/ and the demo's script.
#   cmake ... -DUPDATE_EXPECTED=ON -P fly.cmake   rewrites the list from this run, on purpose
#
# The plot is left out of the list: its labels are drawn with the machine's fonts.
cmake_minimum_required(VERSION 3.25)
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(expected_list ${CMAKE_CURRENT_LIST_DIR}/expected-outputs.sha256)
set(outputs saved.scn reloaded.scn demo_snapshot.scn trace.csv)

if(NOT ADDON)
  set(ADDON ${root}/addon)
endif()
if(NOT SCRIPT)
  set(SCRIPT ${root}/demo/tessaron_demo.script)
endif()
if(NOT VESSELHOST OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DVESSELHOST=PROGRAM -DOUT=FOLDER [-DPLOT=ON] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
string(REPLACE "," ";" LAUNCHER "${LAUNCHER}")
# A fresh folder: a file left by an earlier run must not pass for this run's output.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

set(plot)
set(plot_note)
if(PLOT)
  set(plot --plot plot.png --plot-columns MAG ARRAYS ARRAYSROT "wz*")
  set(plot_note " and plot.png")
endif()
# No OUTPUT_VARIABLE: the summary (and on a terminal the progress bar) shows as it runs.
execute_process(
  COMMAND ${LAUNCHER} ${VESSELHOST} run ${ADDON}/Scenarios/tessaron_demo.scn --addon ${ADDON}
          --script ${SCRIPT} --until 112 --save saved.scn --trace trace.csv ${plot}
  WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the demo flight failed (${rc})")
endif()
execute_process(
  # Until the time it was saved at: loaded and saved again, no step between.
  COMMAND ${LAUNCHER} ${VESSELHOST} run saved.scn --addon ${ADDON} --until 112 --quiet --save reloaded.scn
  WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the reload of saved.scn failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/saved.scn ${OUT}/reloaded.scn RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the reloaded scenario ${OUT}/reloaded.scn differs from the saved one")
endif()
message("reloaded saved.scn in a fresh host and saved it again: the two files are identical")

if(UPDATE_EXPECTED)
  set(text "")
  foreach(f ${outputs})
    file(SHA256 ${OUT}/${f} digest)
    string(APPEND text "${digest}  ${f}\n")
  endforeach()
  file(WRITE ${expected_list} "${text}")
  message("wrote ${expected_list}")
  return()
endif()

file(STRINGS ${expected_list} lines)
set(listed)
set(wrong)
foreach(line ${lines})
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    message(FATAL_ERROR "${expected_list}: not a line of a digest and a file name: '${line}'")
  endif()
  set(name ${CMAKE_MATCH_2})
  list(APPEND listed ${name})
  if(NOT EXISTS ${OUT}/${name})
    list(APPEND wrong "${name} (missing)")
    continue()
  endif()
  file(SHA256 ${OUT}/${name} digest)
  if(NOT digest STREQUAL CMAKE_MATCH_1)
    list(APPEND wrong ${name})
  endif()
endforeach()
if(NOT listed STREQUAL outputs)
  message(FATAL_ERROR "${expected_list} lists ${listed}, expected ${outputs}")
endif()
if(wrong)
  list(JOIN wrong ", " wrong)
  message(FATAL_ERROR "in ${OUT}, not the bytes every build must write: ${wrong}\n"
                      "(diff them with the outputs of a Debug build's demo to see the rows that differ)")
endif()
list(JOIN outputs ", " listing)
message("outputs in ${OUT}: ${listing}${plot_note}; the text outputs are the bytes every build writes")
