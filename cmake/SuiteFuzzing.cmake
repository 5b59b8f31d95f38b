# libFuzzer targets of the suite.
#
# suite_add_fuzzer(<area>_<input>_fuzz SOURCES ... [LIBS ...] [CORPUS <folder>] [DICT <file>])
#
# A fuzz target is named after its folder's area and the input it reads
# (platform_propertylist_fuzz, vistrel_applet_request_fuzz), its source
# <Input>Fuzz.cpp in the area's fuzz/ folder.
#
# With SUITE_FUZZ=ON (clang only) every target of the build is compiled with
# coverage instrumentation for the fuzzer and with AddressSanitizer and
# UndefinedBehaviorSanitizer (cmake/SuiteCompiler.cmake), so one build serves
# the sanitizer tests and the fuzz targets. Each fuzz target is linked with
# libFuzzer's main and lands in fuzzers/ of the build tree. Its seed corpus
# is the folder CORPUS, by default corpus/<name>/ beside the fuzzer's
# CMakeLists.txt; DICT names a libFuzzer dictionary. The target suite_fuzzers
# builds them all, and fuzzers.txt beside them lists
# "<name> <seed corpus> [<dictionary>]" for scripts/test.sh to run each one.
# Without SUITE_FUZZ the function does nothing.
if(SUITE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SUITE_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(SUITE_TSAN)
    message(FATAL_ERROR "SUITE_FUZZ uses AddressSanitizer, which cannot be combined with SUITE_TSAN")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  set(SUITE_FUZZER_DIR "${CMAKE_BINARY_DIR}/fuzzers")
  file(MAKE_DIRECTORY "${SUITE_FUZZER_DIR}")
  file(WRITE "${SUITE_FUZZER_DIR}/fuzzers.txt" "")
  add_custom_target(suite_fuzzers)
endif()

function(suite_add_fuzzer name)
  if(NOT name MATCHES "^[a-z]+_[a-z0-9_]+_fuzz$")
    message(FATAL_ERROR "fuzz target ${name}: name it <area>_<input>_fuzz (cmake/SuiteFuzzing.cmake)")
  endif()
  if(NOT SUITE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
  endif()
  add_executable(${name} ${F_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${SUITE_FUZZER_DIR}")
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(suite_fuzzers ${name})
  if(F_DICT)
    get_filename_component(F_DICT "${F_DICT}" ABSOLUTE)
  endif()
  file(APPEND "${SUITE_FUZZER_DIR}/fuzzers.txt" "${name} ${F_CORPUS} ${F_DICT}\n")
endfunction()
