# vesselhost as an SDK inside this build: the generated version header, the targets a module
# and its tests link (vesselhost::interface, vesselhost::host, vesselhost::gtest, named as
# an installed tree names them) and the helpers that build modules and their tests.
include(GNUInstallDirs)

set(VESSELHOST_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/generated/include)
configure_file(${PROJECT_SOURCE_DIR}/include/vesselhost/version.h.in
               ${VESSELHOST_GENERATED_INCLUDE}/vesselhost/version.h @ONLY)

# The public headers and nothing else, and the host library for its symbols only: a module
# sees the host interface, never the host's own headers.
add_library(vesselhost_interface INTERFACE)
target_include_directories(vesselhost_interface INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${VESSELHOST_GENERATED_INCLUDE}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(vesselhost_interface INTERFACE $<LINK_ONLY:vesselhost_lib> ${CMAKE_DL_LIBS})
target_compile_features(vesselhost_interface INTERFACE cxx_std_17)
set_target_properties(vesselhost_interface PROPERTIES EXPORT_NAME interface)
add_library(vesselhost::interface ALIAS vesselhost_interface)

# The fixture of <vesselhost/testing.h>: header only, on the in-process API and GoogleTest.
# A test of this build that also uses the host's own rooms (so is set VESSELHOST_INTERNAL) has
# the fixture on the library copy those are built on, since a program links only one.
add_library(vesselhost_gtest INTERFACE)
target_link_libraries(vesselhost_gtest INTERFACE
  $<BUILD_INTERFACE:$<IF:$<BOOL:$<TARGET_PROPERTY:VESSELHOST_INTERNAL>>,vesselhost_internal,vesselhost_lib>>
  $<INSTALL_INTERFACE:vesselhost::host> GTest::gtest)
set_target_properties(vesselhost_gtest PROPERTIES EXPORT_NAME gtest)
add_library(vesselhost::gtest ALIAS vesselhost_gtest)

# The probe's fuzz build leaves the sanitizer runtime to the executable (clang does), so its
# modules have undefined symbols by design.
if(TESSARON_FUZZ)
  set(VESSELHOST_ALLOW_UNDEFINED ON)
endif()
include(${PROJECT_SOURCE_DIR}/cmake/vesselhostModule.cmake)
