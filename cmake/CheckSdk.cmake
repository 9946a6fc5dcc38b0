# The SDK as a module author meets it, one step per STEP:
#   install   cmake --install of the build into PREFIX, fresh
#   layout    the installed tree: SDK files where the README says, nothing of the probe at the
#             top, the probe's add-on tree flying from share/vesselhost/addons
#   headers   every public header compiles alone as C++17 with only PREFIX/include
#   pkgconfig a C++17 program built with nothing but `pkg-config --cflags --libs vesselhost`
#   pkgmodule the example's module built by hand with `pkg-config --cflags --libs vesselhost-module`
#             exports ovcInit, ovcExit and GetModuleVersion alone
#   example   examples/beacon and examples/lander copied out of the source tree, configured
#             against PREFIX only,
#             built, and its tests run
#   readme    the README's CMakeLists.txt of an outside module builds and tests the example
#   windows   a module asked for TESTING or SANITIZE in a mingw build is refused at configure time
#             in one message naming it (-DTOOLCHAIN= the mingw toolchain file)
# Called with -DSTEP= -DBUILD= -DPREFIX= -DWORK= -DSOURCE= -DCXX= -DVERSION= -DNM= [-DFLAGS=]
# [-DAPI_REFERENCE=ON] [-DTOOLCHAIN=].
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX})

elseif(STEP STREQUAL "layout")
  foreach(f bin/vesselhost lib/libvesselhost.so lib/vesselhost/libvesselhost.so include/vesselhost/host_interface.h include/vesselhost/host.h
            include/vesselhost/testing.h include/vesselhost/version.h lib/cmake/vesselhost/vesselhostConfig.cmake
            lib/cmake/vesselhost/vesselhostConfigVersion.cmake lib/pkgconfig/vesselhost.pc lib/pkgconfig/vesselhost-module.pc
            share/doc/vesselhost/writing-a-module.md share/doc/vesselhost/mesh-format.md
            share/doc/vesselhost/examples/beacon/CMakeLists.txt share/doc/vesselhost/examples/beacon/tests/beacon_test.cpp
            share/doc/vesselhost/examples/lander/CMakeLists.txt
            share/vesselhost/addons/Modules/QELT_Tessaron.so share/vesselhost/addons/Config/Vessels/QELT_Tessaron.cfg)
    if(NOT EXISTS ${PREFIX}/${f})
      message(FATAL_ERROR "${PREFIX}/${f} was not installed")
    endif()
  endforeach()
  if(API_REFERENCE AND NOT EXISTS ${PREFIX}/share/doc/vesselhost/api/index.html)
    message(FATAL_ERROR "doxygen was found, yet ${PREFIX}/share/doc/vesselhost/api/index.html was not installed")
  endif()
  foreach(f Modules Config Meshes Scenarios README_QELT_Tessaron.txt)
    if(EXISTS ${PREFIX}/${f})
      message(FATAL_ERROR "${PREFIX}/${f}: the probe's add-on tree belongs in share/vesselhost/addons")
    endif()
  endforeach()
  run(${PREFIX}/bin/vesselhost --version)
  if(NOT run_output MATCHES "^vesselhost ${VERSION} \\([^)]+\\)\n$")
    message(FATAL_ERROR "vesselhost --version printed '${run_output}', the package is ${VERSION}")
  endif()
  include(${PREFIX}/lib/cmake/vesselhost/vesselhostConfigVersion.cmake)
  if(NOT PACKAGE_VERSION STREQUAL VERSION)
    message(FATAL_ERROR "the version file says ${PACKAGE_VERSION}, the package is ${VERSION}")
  endif()
  file(MAKE_DIRECTORY ${WORK}/flight)
  # With lib/ on LD_LIBRARY_PATH, as a user running programs of their own against the SDK has
  # it, the tool still takes its own copy of the library, which the public one cannot stand in for.
  set(ENV{LD_LIBRARY_PATH} ${PREFIX}/lib)
  execute_process(COMMAND ${PREFIX}/bin/vesselhost run ${PREFIX}/share/vesselhost/addons/Scenarios/tessaron_demo.scn
                          --until 1 --quiet --save flown.scn
                  WORKING_DIRECTORY ${WORK}/flight RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/flight/flown.scn)
    message(FATAL_ERROR "the installed probe does not fly from share/vesselhost/addons: ${err}")
  endif()

elseif(STEP STREQUAL "headers")
  file(GLOB headers ${PREFIX}/include/vesselhost/*.h)
  list(LENGTH headers count)
  if(count LESS 4)
    message(FATAL_ERROR "only ${count} public headers under ${PREFIX}/include/vesselhost")
  endif()
  file(MAKE_DIRECTORY ${WORK}/headers)
  foreach(h ${headers})
    # The standard library and GoogleTest come from the system, as they would for an author;
    # everything of ours must come from the prefix.
    get_filename_component(name ${h} NAME)
    file(WRITE ${WORK}/headers/${name}.cpp "#include <vesselhost/${name}>\n")
    run(${CXX} -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I${PREFIX}/include ${WORK}/headers/${name}.cpp)
  endforeach()

elseif(STEP STREQUAL "pkgconfig")
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
  run(pkg-config --cflags --libs vesselhost)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  file(MAKE_DIRECTORY ${WORK}/pkgconfig)
  file(WRITE ${WORK}/pkgconfig/main.cpp [=[
#include <vesselhost/host.h>
#include <cstdio>
int main(int argc, char** argv) {
    vesselhost::Host host;
    const vesselhost::Module m = host.loadModule(argv[argc - 1]);
    const vesselhost::Vessel v = host.createVessel(m, "Probe");
    host.stepFor(1.0);
    std::printf("%s %zu\n", v.className().c_str(), host.misuse().size());
}
]=])
  run(${CXX} -std=c++17 ${FLAGS} ${WORK}/pkgconfig/main.cpp -o ${WORK}/pkgconfig/main ${flags} -Wl,-rpath,${PREFIX}/lib)
  run(${WORK}/pkgconfig/main ${PREFIX}/share/vesselhost/addons/Modules/QELT_Tessaron.so)
  if(NOT run_output STREQUAL "QELT_Tessaron 0\n")
    message(FATAL_ERROR "the program built from vesselhost.pc printed '${run_output}'")
  endif()

elseif(STEP STREQUAL "pkgmodule")
  # The example's module compiled and linked by hand with the flags of vesselhost-module.pc
  # alone exports its entry points and nothing else.
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
  run(pkg-config --cflags --libs vesselhost-module)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  file(MAKE_DIRECTORY ${WORK}/pkgmodule)
  run(${CXX} -std=c++17 ${FLAGS} ${SOURCE}/examples/beacon/src/beacon.cpp -o ${WORK}/pkgmodule/Beacon.so ${flags})
  run(${CMAKE_COMMAND} -DNM=${NM} -DLIBRARY=${WORK}/pkgmodule/Beacon.so -DEXACTLY=ovcInit,ovcExit,GetModuleVersion
      -P ${CMAKE_CURRENT_LIST_DIR}/CheckExports.cmake)

elseif(STEP STREQUAL "example")
  # Each example a copy, so that nothing its build sees lies in our source tree.
  foreach(example beacon lander)
    file(REMOVE_RECURSE ${WORK}/${example} ${WORK}/${example}-build)
    file(COPY ${SOURCE}/examples/${example} DESTINATION ${WORK})
    run(${CMAKE_COMMAND} -S ${WORK}/${example} -B ${WORK}/${example}-build -DCMAKE_BUILD_TYPE=Debug
        -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}" -DCMAKE_PREFIX_PATH=${PREFIX}
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
    file(READ ${WORK}/${example}-build/CMakeCache.txt cache)
    string(FIND "${cache}" "${SOURCE}" leak)
    if(NOT leak EQUAL -1)
      message(FATAL_ERROR "the ${example} example's build refers to the source tree ${SOURCE}")
    endif()
    run(${CMAKE_COMMAND} --build ${WORK}/${example}-build -j 2)
    run(${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/${example}-build --output-on-failure)
    message(STATUS "${run_output}")
    if(NOT EXISTS ${WORK}/${example}-build/${example}_flown.scn)
      message(FATAL_ERROR "the ${example} example's run saved no scenario")
    endif()
  endforeach()

elseif(STEP STREQUAL "readme")
  # The README's CMakeLists.txt of an outside module, word for word, builds the example's
  # module and its tests.
  file(READ ${SOURCE}/README.md readme)
  string(REGEX MATCH "its whole `CMakeLists.txt` can be:\n\n```cmake\n([^`]*)```" block "${readme}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "README.md shows no CMakeLists.txt of an outside module")
  endif()
  file(REMOVE_RECURSE ${WORK}/readme ${WORK}/readme-build)
  file(COPY ${SOURCE}/examples/beacon/src ${SOURCE}/examples/beacon/tests ${SOURCE}/examples/beacon/addon
       DESTINATION ${WORK}/readme)
  file(WRITE ${WORK}/readme/CMakeLists.txt "${CMAKE_MATCH_1}")
  run(${CMAKE_COMMAND} -S ${WORK}/readme -B ${WORK}/readme-build -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${FLAGS}" -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  run(${CMAKE_COMMAND} --build ${WORK}/readme-build -j 2)
  run(${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/readme-build --output-on-failure)
  if(NOT run_output MATCHES "100% tests passed, 0 tests failed out of [1-9]")
    message(FATAL_ERROR "the README's project ran no tests:\n${run_output}")
  endif()

elseif(STEP STREQUAL "windows")
  # The installed helper alone, with a stand-in for the interface target: the refusal comes
  # before anything of the module is built or linked.
  foreach(option TESTING SANITIZE)
    set(project ${WORK}/windows-${option})
    file(REMOVE_RECURSE ${project} ${project}-build)
    file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(refused LANGUAGES CXX)
include(${PREFIX}/lib/cmake/vesselhost/vesselhostModule.cmake)
add_library(vesselhost::interface INTERFACE IMPORTED)
vesselhost_add_module(Beacon SOURCES beacon.cpp ${option})
")
    file(WRITE ${project}/beacon.cpp "")
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${project}-build -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    set(refusal "vesselhost_add_module(Beacon): TESTING and SANITIZE are not available on Windows")
    # CMake wraps a message's lines.
    string(REGEX REPLACE "[ \n]+" " " flat "${err}")
    string(FIND "${flat}" "${refusal}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      message(FATAL_ERROR "a mingw module with ${option} was not refused (${rc}):\n${err}")
    endif()
  endforeach()

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
