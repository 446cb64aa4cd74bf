# GTest::gtest and GTest::gtest_main built from Debian's googletest sources with the current
# toolchain, for builds (cross builds above all) where no installed GTest fits.
set(MIRELUNE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "googletest source tree")
if(NOT EXISTS ${MIRELUNE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "googletest sources not found in ${MIRELUNE_GOOGLETEST_SOURCE} (install googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${MIRELUNE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Not our code: its own warnings stay warnings.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
