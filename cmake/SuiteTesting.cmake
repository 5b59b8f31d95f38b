include(GoogleTest)

# suite_add_test(<name> SOURCES ... [LIBS ...] [GUI] [MAIN <target>] [TIMEOUT s])
#
# Builds one GoogleTest program into tests/ and registers each of its cases
# with CTest. Every test program gets a fresh temporary home (see
# testsupport/); GUI programs also get a QApplication on Qt's offscreen
# platform, others a QCoreApplication.
function(suite_add_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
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
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SUITE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               LABELS "${name}")
endfunction()
