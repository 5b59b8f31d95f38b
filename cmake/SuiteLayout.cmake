# The build tree has the layout of the install tree, so the suite runs
# from the build tree without installing.
set(SUITE_NAME "quorvant")
set(SUITE_ID_PREFIX "com.quorvant")

set(SUITE_BIN_DIR       "${CMAKE_BINARY_DIR}/bin")
set(SUITE_LIB_DIR       "${CMAKE_BINARY_DIR}/lib")
set(SUITE_PLUGIN_DIR    "${CMAKE_BINARY_DIR}/lib/${SUITE_NAME}/LCDDevices")
set(SUITE_APPLET_DIR    "${CMAKE_BINARY_DIR}/lib/${SUITE_NAME}/Applets")
set(SUITE_DATA_DIR      "${CMAKE_BINARY_DIR}/share/${SUITE_NAME}")
set(SUITE_TEST_BIN_DIR  "${CMAKE_BINARY_DIR}/tests")

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${SUITE_BIN_DIR}")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${SUITE_LIB_DIR}")
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/archive")

include(GNUInstallDirs)
# The programs find their libraries, plug-ins and applets at lib/<suite>
# beside their bin folder (platform/Places.cpp), so that folder is fixed:
# the distribution's library folder (lib/x86_64-linux-gnu for /usr on
# Debian) would put them where no program looks.
set(SUITE_INSTALL_LIB_DIR    "lib/${SUITE_NAME}")
set(SUITE_INSTALL_PLUGIN_DIR "${SUITE_INSTALL_LIB_DIR}/LCDDevices")
set(SUITE_INSTALL_APPLET_DIR "${SUITE_INSTALL_LIB_DIR}/Applets")
set(SUITE_INSTALL_DATA_DIR   "${CMAKE_INSTALL_DATADIR}/${SUITE_NAME}")

# Copies data files of a program into share/<suite>/<program>/ of the build
# tree and installs them there.
function(suite_add_data program)
  foreach(file IN LISTS ARGN)
    get_filename_component(name "${file}" NAME)
    configure_file("${file}" "${SUITE_DATA_DIR}/${program}/${name}" COPYONLY)
    install(FILES "${file}" DESTINATION "${SUITE_INSTALL_DATA_DIR}/${program}")
  endforeach()
endfunction()

# Installs a desktop entry from its template (`@CMAKE_INSTALL_FULL_BINDIR@`
# names the programs' folder): to share/applications, or with AUTOSTART as
# the system-wide login entry in <sysconfdir>/xdg/autostart. Both are
# worked out when the suite is installed, so an install to another prefix
# than the configured one gets entries that start its own programs.
function(suite_install_desktop_entry template)
  cmake_parse_arguments(PARSE_ARGV 1 entry "AUTOSTART" "" "")
  get_filename_component(name "${template}" NAME_WLE)
  get_filename_component(template "${template}" ABSOLUTE)
  set(autostart OFF)
  if(entry_AUTOSTART)
    set(autostart ON)
  endif()
  install(CODE "
    set(SUITE_ENTRY_TEMPLATE \"${template}\")
    set(SUITE_ENTRY_STAGED \"${CMAKE_CURRENT_BINARY_DIR}/install/${name}\")
    set(SUITE_ENTRY_AUTOSTART ${autostart})
    set(SUITE_ENTRY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(SUITE_ENTRY_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(SUITE_ENTRY_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/SuiteDesktopEntry.cmake\")")
endfunction()

# Sets <out> to every target the build defines, in every folder; for checks
# that run once all folders are read (cmake_language(DEFER ...)).
function(suite_all_targets out)
  set(all)
  set(folders "${CMAKE_SOURCE_DIR}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Sets <out> to every target of the build that compiles sources (programs and
# libraries of every kind but interface ones).
function(suite_compiled_targets out)
  suite_all_targets(targets)
  set(compiled)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      list(APPEND compiled ${target})
    endif()
  endforeach()
  set(${out} ${compiled} PARENT_SCOPE)
endfunction()

# Sets <out> to TRUE when <target> is test code: built from a tests/ or
# testing/ folder or from testsupport/ (the test programs, the fakes and the
# stand-in plug-ins they load).
function(suite_is_test_code target out)
  get_target_property(folder ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${folder}")
  if(folder MATCHES "(^|/)(tests|testing|testsupport)(/|$)")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
