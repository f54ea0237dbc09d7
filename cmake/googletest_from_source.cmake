# GoogleTest built with this build's own compiler from Debian's packaged sources
# (package googletest), for cross builds where the host's libgtest cannot be linked.
# Defines GTest::gtest and GTest::gtest_main as find_package(GTest) would.
set(VELTRONA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
  "GoogleTest sources for cross builds")
if(NOT EXISTS ${VELTRONA_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR
    "No GoogleTest sources in ${VELTRONA_GOOGLETEST_SOURCE} (install googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
# Its own warnings are not ours to fix.
add_subdirectory(${VELTRONA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS -w)
  if(NOT TARGET GTest::${target})
    add_library(GTest::${target} ALIAS ${target})
  endif()
endforeach()
