# Windows builds: which binaries carry their own C++ runtime, and how the tests run under wine.
#
# i686 mingw unwinds exceptions with DWARF tables that each copy of libgcc keeps for itself,
# so an exception can only cross from one DLL into another when both share one libgcc DLL.
# The host library throws HostError into the tests, so the host, the tests and their tools
# share the toolchain's runtime DLLs, which are copied beside them. The vessel module and the
# sound library go into a simulator that has no such DLLs; they carry their own runtime.

# tessaron_self_contained(TARGET...): links libgcc, libstdc++ and winpthread into the target,
# so that it imports from system DLLs and the host library only.
function(tessaron_self_contained)
  foreach(target ${ARGN})
    target_link_options(${target} PRIVATE -static)
  endforeach()
endfunction()

# Programs start with the x87 rounding to double precision, as programs built with MSVC do (the
# simulator among them). mingw's default is extended precision, with which the sqrt of its
# runtime rounds twice and the host's numbers differ from the Linux builds' in the last bit.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=CRT_fp8.o
                OUTPUT_VARIABLE double_precision_start OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${double_precision_start}")
  message(FATAL_ERROR "the compiler ${CMAKE_CXX_COMPILER} does not ship CRT_fp8.o")
endif()
add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${double_precision_start}>")

set(TESSARON_RUNTIME_DLLS)
foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${runtime_dll}" OR NOT EXISTS "${runtime_dll}")
    message(FATAL_ERROR "the compiler ${CMAKE_CXX_COMPILER} does not ship ${dll}")
  endif()
  file(COPY "${runtime_dll}" DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  list(APPEND TESSARON_RUNTIME_DLLS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
endforeach()

if(CMAKE_CROSSCOMPILING AND TESSARON_TESTS)
  find_program(TESSARON_WINE wine REQUIRED)
  set(TESSARON_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${TESSARON_WINE_PREFIX})
  # Tests are listed when CTest starts rather than after each link, so that a build needs no
  # wine, and listing never runs in parallel with the creation of the prefix.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  # The prefix is made while building, before anything lists or runs a test: its first start
  # takes longer than a test listing may.
  add_custom_command(OUTPUT ${TESSARON_WINE_PREFIX}/.tessaron-ready
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --init
    COMMENT "Creating the wine prefix for the tests")
  add_custom_target(wine_prefix ALL DEPENDS ${TESSARON_WINE_PREFIX}/.tessaron-ready)
endif()
