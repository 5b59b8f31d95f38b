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
function(suite_add_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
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
  set(T_LOCK)
  if(T_RESOURCE_LOCK)
    set(T_LOCK RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # The test main itself sets what the tests need (a temporary home, the
    # offscreen platform), so the cases run the same from ctest and by hand.
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               LABELS "${name}"
               ${T_LOCK}
               ${T_PROPERTIES})
endfunction()
