# The Windows program's tests, built with MinGW-w64 and run under Wine, the cross
# build's emulator: the unit tests that need no POSIX, and runs of veltrona.exe
# compared with those of a Linux build of the same tree.
add_library(veltrona_test_fixtures STATIC fixtures.cc)
target_link_libraries(veltrona_test_fixtures PUBLIC userlog GTest::gtest)

add_executable(unit_tests
  number_test.cc decode_test.cc statistics_test.cc sections_test.cc console_test.cc
  transcript_test.cc frame_test.cc user_log_test.cc scan_test.cc replace_windows_test.cc
  replacement_test.cc replacement_contract_windows_test.cc file_windows_test.cc)
target_link_libraries(unit_tests PRIVATE veltrona_test_fixtures app GTest::gtest_main)
# Crashes while the temporary report is written, for the tests of what a crash leaves.
add_executable(crash_during_replacement crash_during_replacement.cc)
target_link_libraries(crash_during_replacement PRIVATE report)
# Whole runs of the program, for the rival runs.
add_dependencies(unit_tests crash_during_replacement veltrona)
target_compile_definitions(unit_tests PRIVATE
  VELTRONA_CRASH_HELPER="Z:$<TARGET_FILE:crash_during_replacement>"
  VELTRONA_PROGRAM="Z:$<TARGET_FILE:veltrona>")
# Listing the tests is the first Wine run, which sets the prefix up: slow on a busy machine.
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
  PROPERTIES TIMEOUT ${veltrona_test_timeout})

# The Windows numbers and texts of failures.
add_executable(error_windows_tests error_windows_test.cc)
target_link_libraries(error_windows_tests PRIVATE sys GTest::gtest_main)
gtest_discover_tests(error_windows_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES TIMEOUT ${veltrona_test_timeout})

# What veltrona.exe carries for Windows: its version and its manifest.
add_executable(program_windows_tests program_windows_test.cc)
target_link_libraries(program_windows_tests PRIVATE GTest::gtest_main version)
target_compile_definitions(program_windows_tests PRIVATE
  VELTRONA_PROGRAM="Z:$<TARGET_FILE:veltrona>" VELTRONA_VERSION="${PROJECT_VERSION}")
add_dependencies(program_windows_tests veltrona)
gtest_discover_tests(program_windows_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES TIMEOUT ${veltrona_test_timeout})

# The console itself: its cells, its key events and its modes, each test in a console
# of its own.
add_executable(console_windows_tests console_windows_test.cc)
target_link_libraries(console_windows_tests PRIVATE console sys GTest::gtest)
gtest_discover_tests(console_windows_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES TIMEOUT ${veltrona_test_timeout})

# Windows 7's console, for a whole run under Wine: run_with_dll.exe loads the DLL
# windows7_console.dll into the program before it runs, and its SetConsoleMode then takes
# only the modes of Windows 7, which has no virtual-terminal processing. Both are linked
# alone, with nothing of the program's libraries.
add_executable(run_with_dll run_with_dll.cc)
target_link_options(run_with_dll PRIVATE -municode)
add_library(windows7_console MODULE windows7_console.cc)
set_target_properties(windows7_console PROPERTIES PREFIX "")
target_link_options(windows7_console PRIVATE -static -static-libgcc -static-libstdc++)

# A host's node that locks the user records it updates, for a whole run: the program's
# ReadFile meets ERROR_LOCK_VIOLATION a few times, or always.
add_library(locked_reads MODULE locked_reads.cc)
set_target_properties(locked_reads PROPERTIES PREFIX "")
target_link_options(locked_reads PRIVATE -static -static-libgcc -static-libstdc++)
add_dependencies(unit_tests run_with_dll locked_reads)
target_compile_definitions(unit_tests PRIVATE
  VELTRONA_RUN_WITH_DLL="Z:$<TARGET_FILE:run_with_dll>"
  VELTRONA_LOCKED_READS_DLL="Z:$<TARGET_FILE:locked_reads>")

set(VELTRONA_LINUX_BUILD ${PROJECT_SOURCE_DIR}/build/release CACHE PATH
  "A Linux build of this tree (veltrona, make_userlog) for the Windows program to match")
set(linux_programs ${VELTRONA_LINUX_BUILD}/veltrona ${VELTRONA_LINUX_BUILD}/make_userlog)

# Plain-text screen, error output, exit code and report, byte for byte.
add_test(NAME windows_runs_match_linux
  COMMAND bash ${PROJECT_SOURCE_DIR}/tools/compare_runs.sh
    $<TARGET_FILE:veltrona> ${linux_programs} ${CMAKE_CROSSCOMPILING_EMULATOR})
# The console under Wine in tmux: the final screen's cells and colours, Escape, Ctrl+C
# and the keys that must not abort; and the cells drawn on Windows 7's console.
add_test(NAME windows_console_matches_linux
  COMMAND bash ${PROJECT_SOURCE_DIR}/tools/console_windows.sh
    --windows7 $<TARGET_FILE:run_with_dll> $<TARGET_FILE:windows7_console>
    $<TARGET_FILE:veltrona> ${linux_programs} ${CMAKE_CROSSCOMPILING_EMULATOR})
# Both are skipped (77) when there is no Linux build to compare with.
set_tests_properties(windows_runs_match_linux windows_console_matches_linux PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT ${veltrona_long_test_timeout} RUN_SERIAL ON)

# Nothing in the program that Windows 7 SP1 lacks: its header's versions, the DLLs and
# functions it imports, the information classes its sources ask for.
add_test(NAME program_runs_on_windows_7
  COMMAND ${CMAKE_COMMAND} -E env OBJDUMP=${CMAKE_OBJDUMP}
    bash ${PROJECT_SOURCE_DIR}/tools/check_windows7.sh $<TARGET_FILE:veltrona>)

# The 32-bit linker takes an inline variable of a library's link-time-optimised objects
# and the same variable of an object built without for two definitions, so there the
# tests are optimised at link time too; GCC 12 then sees the false overflow in the tests'
# string concatenations that keeps them out of it elsewhere.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND veltrona_ipo_supported AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(target veltrona_test_fixtures unit_tests error_windows_tests program_windows_tests
      console_windows_tests)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
    target_link_options(${target} PRIVATE -Wno-stringop-overflow)
  endforeach()
endif()
