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
