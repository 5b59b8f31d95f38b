include(GoogleTest)

# suite_add_test(<name> SOURCES ... [LIBS ...] [GUI] [TIMEOUT s] [RESOURCE_LOCK <name>...]
#                [PROPERTIES <property> <value>...])
#
# Builds one GoogleTest program into tests/ and registers each of its cases
# with CTest. Every test program gets a fresh temporary home (see
# testsupport/); GUI programs also get a QApplication on Qt's offscreen
# platform, others a QCoreApplication; testsupport::sourceFolder() names the
# source tree for fixture files. Cases that change state shared by the
# whole X server or session bus name a RESOURCE_LOCK, so that ctest never
# runs two of them at once:
#   x11_active_window     the root window's _NET_ACTIVE_WINDOW
#   x11_input             the shared server's pointer and keyboard (synthesized
#                         input, clicks, what is held down); a test that can
#                         uses a server of its own instead (PrivateXServer)
#   facsimor_session_bus  the session-bus names of Vistrel and Facsimor
# PROPERTIES adds CTest properties to every case, such as a fixture that
# makes their files once (FIXTURES_REQUIRED) and an ENVIRONMENT naming it.
# PROGRAMS marks a test program that runs the suite's programs and plug-ins
# as they are installed (started as processes, loaded from the build's
# plug-in folder).
#
# SUITE_TESTS chooses what a build tests: "all" (the default), or "programs",
# which builds and registers only the PROGRAMS tests (besides the checks
# registered with add_test). The test command's optimised build uses
# "programs": its sanitizer build runs every test, and this one checks the
# optimised programs themselves. The other test programs are still defined,
# outside "all", so that they can be built by name.
set(SUITE_TESTS "all" CACHE STRING "What the build tests: all, or programs (only the tests marked PROGRAMS)")
set_property(CACHE SUITE_TESTS PROPERTY STRINGS all programs)
if(NOT SUITE_TESTS MATCHES "^(all|programs)$")
  message(FATAL_ERROR "SUITE_TESTS is all or programs, not ${SUITE_TESTS}")
endif()

set_property(GLOBAL PROPERTY SUITE_REGISTERED_TESTS)

function(suite_add_test name)
  cmake_parse_arguments(T "GUI;PROGRAMS" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;PROPERTIES" ${ARGN})
  set(registered YES)
  if(SUITE_TESTS STREQUAL "programs" AND NOT T_PROGRAMS)
    set(registered NO)
  endif()
  if(registered)
    add_executable(${name} ${T_SOURCES})
    set_property(GLOBAL APPEND PROPERTY SUITE_REGISTERED_TESTS ${name})
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${SUITE_TEST_BIN_DIR}")
  if(T_GUI)
    target_link_libraries(${name} PRIVATE suite_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE suite_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The hang watchdog's limit (testsupport/HangWatchdog.h).
  set(time_limit "${CMAKE_CURRENT_BINARY_DIR}/${name}_time_limit.cpp")
  file(CONFIGURE OUTPUT "${time_limit}"
       CONTENT "extern \"C\" const int suiteTestTimeLimitSeconds = ${T_TIMEOUT};\n")
  target_sources(${name} PRIVATE "${time_limit}")
  if(NOT registered)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # The test main itself sets what the tests need (a temporary home, the
    # offscreen platform), so the cases run the same from ctest and by hand.
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               LABELS "${name}"
               ${T_PROPERTIES})
  if(T_RESOURCE_LOCK)
    suite_lock_discovered_tests(${name} "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# gtest_discover_tests hands its PROPERTIES on as one flat list: a property
# of several values (two locks) keeps its first value only, and the values
# after it become property names, taking the properties that follow with
# them. The locks go on the discovered cases afterwards instead, from the
# list of names the discovery leaves behind (<target>_TESTS), in a file that
# ctest reads after the discovery's own.
function(suite_lock_discovered_tests name locks)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_resource_locks.cmake")
  file(CONFIGURE OUTPUT "${file}" CONTENT [=[
if(@name@_TESTS)
  set_tests_properties(${@name@_TESTS} PROPERTIES RESOURCE_LOCK [==[@locks@]==])
endif()
]=] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# With SUITE_TESTS "programs", the rest of the test code (test libraries,
# fakes, stand-in plug-ins) leaves "all" too: what the registered test
# programs link or depend on is still built for them.
function(suite_exclude_unregistered_test_code)
  if(NOT SUITE_TESTS STREQUAL "programs")
    return()
  endif()
  get_property(registered GLOBAL PROPERTY SUITE_REGISTERED_TESTS)
  suite_compiled_targets(targets)
  foreach(target IN LISTS targets)
    if(target IN_LIST registered)
      continue()
    endif()
    suite_is_test_code(${target} test_code)
    if(test_code)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL suite_exclude_unregistered_test_code)
