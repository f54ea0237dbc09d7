# GoogleTest for the tests. A native build uses the machine's GoogleTest (libgtest-dev);
# a cross build compiles GoogleTest from its sources with the cross compiler, since the
# machine's libraries are for the machine only. Debian's googletest package puts the
# sources in /usr/src/googletest.
if(CMAKE_CROSSCOMPILING)
  set(veltrona_gtest_source_default /usr/src/googletest)
else()
  set(veltrona_gtest_source_default "")
endif()
set(VELTRONA_GTEST_SOURCE "${veltrona_gtest_source_default}" CACHE PATH
  "GoogleTest sources to build with the tests; empty: the installed GoogleTest")

if(VELTRONA_GTEST_SOURCE STREQUAL "")
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest not found: install libgtest-dev, or set -DVELTRONA_TESTS=OFF")
  endif()
else()
  if(NOT EXISTS ${VELTRONA_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${VELTRONA_GTEST_SOURCE} "
      "(install googletest, or set VELTRONA_GTEST_SOURCE)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VELTRONA_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own code is not held to this project's warnings.
  foreach(library gtest gtest_main)
    target_compile_options(${library} PRIVATE -w)
  endforeach()
endif()
