# Warnings and sanitizers for every target of the suite.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(SUITE_WERROR)
  add_compile_options(-Werror)
endif()

if(SUITE_SANITIZE AND SUITE_TSAN)
  message(FATAL_ERROR "SUITE_SANITIZE and SUITE_TSAN cannot be combined")
endif()

# The fuzz targets run with AddressSanitizer and UndefinedBehaviorSanitizer,
# so SUITE_FUZZ builds the whole suite with them (cmake/SuiteFuzzing.cmake)
# and one build serves the sanitizer tests and the fuzz targets.
if(SUITE_SANITIZE OR SUITE_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(SUITE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Shared libraries and plug-ins are linked with --no-undefined, so that a
# symbol they miss shows when they are built rather than when a program
# loads them. clang puts the sanitizer runtimes into programs only: in its
# sanitizer builds a library's calls into the runtime are resolved when the
# program loads it, so there the check is left to the other builds.
function(suite_link_no_undefined target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (SUITE_SANITIZE OR SUITE_FUZZ OR SUITE_TSAN))
    return()
  endif()
  target_link_options(${target} PRIVATE "LINKER:--no-undefined")
endfunction()

# Line tables and function names only (-g1) in place of full debug
# information: backtraces and sanitizer reports keep their files and lines,
# and the build takes about a fifth less time. The test command builds so.
option(SUITE_LINE_DEBUG_INFO "Debug information of line tables only (-g1)" OFF)
if(SUITE_LINE_DEBUG_INFO)
  add_compile_options(-g1)
endif()

# lld links the suite's many test programs several times faster than the
# default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" SUITE_HAVE_LLD)
if(SUITE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Unity builds: each target of the suite compiles its sources in batches of
# SUITE_UNITY_BATCH_SIZE files, one translation unit per batch, which parses
# the common headers (Qt, the standard library) once per batch instead of once
# per file. Sources that include Xlib headers are compiled on their own, since
# Xlib defines macros (None, Bool, Status, Success, KeyPress, ...) that break
# the headers of the files batched after them. Names local to a source file
# (static functions, anonymous namespaces) must therefore differ between the
# sources of one target. Off by default, so that an edit recompiles only its
# own source.
option(SUITE_UNITY_BUILD "Compile each target's sources in batches (unity build)" OFF)
set(SUITE_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of a unity build")
# A batch compiles a source after the others before it, whose includes then
# hide one the source forgot (a build file by file stops there). The test
# command's two builds batch in opposite orders (scripts/test.sh), so a
# source lacking an include compiles without it only where the files before
# it in both orders happen to bring it.
option(SUITE_UNITY_REVERSED "Batch each target's sources in reverse order" OFF)

function(suite_configure_unity_build)
  suite_compiled_targets(targets)
  foreach(target IN LISTS targets)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SUITE_UNITY_BATCH_SIZE})
    # gcc takes a batched source for a header and warns of test fixtures in
    # anonymous namespaces, which are right in a source file.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    if(SUITE_UNITY_REVERSED AND sources)
      set(reversed ${sources})
      list(REVERSE reversed)
      set_property(TARGET ${target} PROPERTY SOURCES ${reversed})
    endif()
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
        continue()
      endif()
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${folder}")
      if(NOT EXISTS "${path}")
        continue()
      endif()
      file(STRINGS "${path}" xlib REGEX "^[ \t]*#[ \t]*include[ \t]*<X11/" LIMIT_COUNT 1)
      if(xlib)
        set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
if(SUITE_UNITY_BUILD)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL suite_configure_unity_build)
endif()

# Test code (suite_is_test_code) is compiled with -O1 in the optimised
# builds, which takes about a third less time than -O2; the programs,
# libraries and plug-ins under test, and the benchmarks, keep the build's own
# optimisation.
function(suite_configure_test_code)
  suite_compiled_targets(targets)
  foreach(target IN LISTS targets)
    suite_is_test_code(${target} test_code)
    if(test_code)
      target_compile_options(${target} PRIVATE "$<$<CONFIG:Release,RelWithDebInfo>:-O1>")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL suite_configure_test_code)
