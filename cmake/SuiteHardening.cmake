# Hardening of the programs and plug-ins the suite installs, as distribution
# packages build them: fortified libc calls in optimised builds, stack
# protectors, position-independent executables, and a read-only relocation
# table bound at start (full RELRO, -z now). The sanitizer and fuzzing builds
# keep their own instrumentation instead.
#
# With hardening on, the test BuildHardening.ProgramsAndPlugIns reads every
# program, test program and plug-in the build makes with readelf
# (scripts/check-hardening.sh) and fails when one lacks any of it.
if(SUITE_SANITIZE OR SUITE_TSAN OR SUITE_FUZZ)
  set(SUITE_HARDEN OFF)
else()
  set(SUITE_HARDEN ON)
endif()

if(SUITE_HARDEN)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # Fortified calls need the optimiser: without it glibc warns, and warnings
  # are errors.
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options(-fstack-protector-strong
                      "$<${optimised}:-U_FORTIFY_SOURCE>"
                      "$<${optimised}:-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  # A file whose functions have nothing to protect shows its stack
  # protector only in its units' flags, which the check reads from the debug
  # information; a build without any (no build type) records them instead.
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$" AND NOT SUITE_LINE_DEBUG_INFO)
    add_compile_options(-frecord-gcc-switches)
  endif()
endif()

# Registers the readelf test over every executable, plug-in and shared
# library target of the build; called once all folders are read.
function(suite_add_hardening_test)
  if(NOT SUITE_HARDEN)
    return()
  endif()
  set(files)
  suite_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(type MATCHES "^(EXECUTABLE|MODULE_LIBRARY|SHARED_LIBRARY)$" AND NOT excluded)
      list(APPEND files "$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  set(fortify no)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(fortify yes)
  endif()
  add_test(NAME BuildHardening.ProgramsAndPlugIns
           COMMAND "${CMAKE_SOURCE_DIR}/scripts/check-hardening.sh" --fortify=${fortify} ${files})
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL suite_add_hardening_test)
