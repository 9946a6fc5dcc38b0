# Building and testing vessel modules against vesselhost, in this tree and in a module
# author's own project (installed as lib/cmake/vesselhost/vesselhostModule.cmake).
#
#   vesselhost_add_module(NAME SOURCES src... [TESTING] [SANITIZE])
#   vesselhost_add_module_test(NAME MODULE module-target SOURCES src... [ADDON dir])

set_property(GLOBAL PROPERTY VESSELHOST_EXPORTS_MAP "${CMAKE_CURRENT_LIST_DIR}/vesselhost_exports.map")

# vesselhost_add_module(NAME SOURCES src...): a vessel module as the host loads it: a loadable
# library named NAME.so / NAME.dll (no "lib" prefix), compiled with hidden visibility, exporting
# only ovcInit, ovcExit and GetModuleVersion, built against the host interface. It links the
# host library for its symbols, as a module links against its simulator, and sees none of the
# host's headers but the public ones. Set VESSELHOST_ALLOW_UNDEFINED before calling it where a
# runtime comes from the executable (clang's sanitizers).
#
# TESTING (or VESSELHOST_MODULE_TESTING=ON) builds it to stop at an overflow rather than run on
# with corrupted memory: a stack protector and glibc's checked string and memory functions, which
# end the process with SIGABRT and the host's crash report. FORTIFY works only when optimised, so
# an unoptimised build of the module is compiled at -O1. SANITIZE (or VESSELHOST_MODULE_SANITIZE=ON)
# adds AddressSanitizer and UndefinedBehaviorSanitizer; the host must then load the sanitizer
# runtime first (LD_PRELOAD of libasan, or a sanitized vesselhost). Neither is offered on Windows:
# mingw has no AddressSanitizer, and the testing build is tried on Linux alone.
option(VESSELHOST_MODULE_TESTING "Build vessel modules with stack protection and FORTIFY checks" OFF)
option(VESSELHOST_MODULE_SANITIZE "Build vessel modules with AddressSanitizer and UBSan" OFF)

function(vesselhost_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TESTING;SANITIZE" "" "SOURCES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "vesselhost_add_module(${name}): no SOURCES given")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vesselhost_add_module(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${name} MODULE ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE vesselhost::interface)
  target_compile_features(${name} PRIVATE cxx_std_17)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(MINGW)
    # A simulator ships no mingw runtime DLLs, so the module carries its own runtime.
    target_link_options(${name} PRIVATE -static)
  elseif(NOT WIN32 AND NOT APPLE)
    get_property(exports_map GLOBAL PROPERTY VESSELHOST_EXPORTS_MAP)
    target_link_options(${name} PRIVATE "LINKER:--version-script=${exports_map}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${exports_map})
    if(NOT VESSELHOST_ALLOW_UNDEFINED)
      # Every symbol resolved at link time, so that a missing host function fails the build
      # rather than the host's load.
      target_link_options(${name} PRIVATE "LINKER:--no-undefined")
    endif()
  endif()
  _vesselhost_module_checks(${name} ${arg_TESTING} ${arg_SANITIZE})
endfunction()

# The checks of a testing build, TESTING and SANITIZE as vesselhost_add_module takes them.
function(_vesselhost_module_checks name testing sanitize)
  if(VESSELHOST_MODULE_TESTING)
    set(testing ON)
  endif()
  if(VESSELHOST_MODULE_SANITIZE)
    set(sanitize ON)
  endif()
  if(WIN32 AND (testing OR sanitize))
    message(FATAL_ERROR "vesselhost_add_module(${name}): TESTING and SANITIZE are not available on Windows")
  endif()
  if(testing)
    # Undefined first: a compiler that fortifies by default may have chosen another level.
    target_compile_options(${name} PRIVATE -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2
      $<$<OR:$<CONFIG:Debug>,$<CONFIG:>>:-O1>)
  endif()
  if(sanitize)
    target_compile_options(${name} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${name} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# vesselhost_add_module_test(NAME MODULE module-target SOURCES src... [ADDON dir]): a GoogleTest
# executable of the module's tests on vesselhost::gtest, each test its own CTest entry. The
# fixture of <vesselhost/testing.h> finds the built module through VESSELHOST_TEST_MODULE and,
# given ADDON, the add-on tree (Config/, Meshes/, Scenarios/) through VESSELHOST_TEST_ADDON.
function(_vesselhost_add_module_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MODULE;ADDON" "SOURCES")
  if(NOT arg_SOURCES OR NOT arg_MODULE)
    message(FATAL_ERROR "vesselhost_add_module_test(${name}): MODULE and SOURCES are needed")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vesselhost_add_module_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET GTest::gtest_main)
    find_package(GTest REQUIRED)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE vesselhost::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VESSELHOST_TEST_MODULE="$<TARGET_FILE:${arg_MODULE}>")
  add_dependencies(${name} ${arg_MODULE})
  if(arg_ADDON)
    get_filename_component(addon "${arg_ADDON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    target_compile_definitions(${name} PRIVATE VESSELHOST_TEST_ADDON="${addon}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# A macro, so that testing is enabled in the caller's folder, where CTest looks for the tests
# (enable_testing() in a function would enable it for the function alone).
macro(vesselhost_add_module_test)
  _vesselhost_add_module_test(${ARGN})
  enable_testing()
endmacro()
