# libFuzzer targets of the suite.
#
# suite_add_fuzzer(<area>_<input>_fuzz SOURCES ... [LIBS ...] [CORPUS <folder>] [DICT <file>])
#
# A fuzz target is named after its folder's area and the input it reads
# (platform_propertylist_fuzz, vistrel_applet_request_fuzz), its source
# <Input>Fuzz.cpp in the area's fuzz/ folder.
#
# With SUITE_FUZZ=ON (clang only) every target of the build is compiled with
# AddressSanitizer and UndefinedBehaviorSanitizer (cmake/SuiteCompiler.cmake),
# so one build serves the sanitizer tests and the fuzz targets. The fuzz
# targets and the libraries they link, directly or not, are also compiled
# with the fuzzer's coverage instrumentation; the rest (the test programs
# above all) is not, which saves a third of their compile time. Each fuzz
# target is linked with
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
  set_property(GLOBAL APPEND PROPERTY SUITE_FUZZ_TARGETS ${name})
  if(F_DICT)
    get_filename_component(F_DICT "${F_DICT}" ABSOLUTE)
  endif()
  file(APPEND "${SUITE_FUZZER_DIR}/fuzzers.txt" "${name} ${F_CORPUS} ${F_DICT}\n")
endfunction()

# Gives the fuzz targets and every library they link, directly or through
# other libraries, the fuzzer's coverage instrumentation; called once all
# folders are read.
function(suite_instrument_fuzz_targets)
  get_property(pending GLOBAL PROPERTY SUITE_FUZZ_TARGETS)
  set(seen)
  while(pending)
    list(POP_FRONT pending target)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      set(target ${aliased})
    endif()
    get_target_property(imported ${target} IMPORTED)
    if(imported OR target IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(libs)
        list(APPEND pending ${libs})
      endif()
    endif()
    get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
    if(libs)
      foreach(lib IN LISTS libs)
        # $<LINK_ONLY:x>, as CMake records a static library's private links.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        list(APPEND pending ${lib})
      endforeach()
    endif()
  endwhile()
endfunction()
if(SUITE_FUZZ)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL suite_instrument_fuzz_targets)
endif()
