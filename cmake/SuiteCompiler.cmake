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
  # ThreadSanitizer does not follow std::atomic_thread_fence, and gcc warns
  # of every one. The connections' receive buffers are taken back by a fence
  # after their holders let go of them; a report there would be a false one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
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
# command's normal build batches in reverse order and without the shared
# precompiled header (scripts/test.sh), so a source of the programs lacking
# an include compiles there only where the files after it happen to bring it.
option(SUITE_UNITY_REVERSED "Batch each target's sources in reverse order" OFF)

# Sets the source property <property> on each C and C++ source of <target>
# that includes Xlib headers.
function(suite_mark_xlib_sources target property)
  get_target_property(folder ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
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
      set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES ${property} ON)
    endif()
  endforeach()
endfunction()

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
    get_target_property(sources ${target} SOURCES)
    if(SUITE_UNITY_REVERSED AND sources)
      set(reversed ${sources})
      list(REVERSE reversed)
      set_property(TARGET ${target} PROPERTY SOURCES ${reversed})
    endif()
    suite_mark_xlib_sources(${target} SKIP_UNITY_BUILD_INCLUSION)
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

# Precompiled headers: the headers most sources include (the standard
# library's, Qt's, and GoogleTest's in test code) are parsed once per build,
# into a precompiled header that every target with the suite's common flags
# reuses, instead of once per translation unit. Most targets are one batch, so
# a header of their own would save nothing. The flags must match the host's:
# targets with hidden visibility (the device plug-ins) compile without it,
# those with the fuzzer's coverage instrumentation share a host of their own,
# and code that links no Qt library compiles without it.
# <QApplication> stays out: it makes qApp a QApplication in code that links
# no widgets. Sources that include Xlib headers compile without it, as they
# do outside the batches. gcc takes the header only where no macro defined
# for the target names something in it, and says so otherwise
# (-Winvalid-pch). Off by default: a build made by hand shows a source that
# does not include what it uses.
option(SUITE_PRECOMPILED_HEADERS "Share one precompiled header of common headers between targets" OFF)
set(SUITE_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <functional> <limits> <map> <memory> <mutex> <optional>
  <string> <thread> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDBusConnection> <QDBusMessage> <QDir> <QFile>
  <QFileInfo> <QImage> <QList> <QObject> <QPainter> <QPointer> <QProcess> <QString>
  <QStringList> <QTemporaryDir> <QThread> <QTimer> <QUrl> <QVariantMap>
  <QCheckBox> <QLabel> <QLineEdit> <QPushButton> <QWidget>)
# Not <QTest>: what it includes depends on the Qt libraries a target links.
set(SUITE_PCH_TEST_HEADERS <gtest/gtest.h>)

# Sets <out> to TRUE when <target> links a Qt library, directly or through
# the libraries it links: only such code can take Qt's headers, which
# reference a symbol of Qt's core library.
function(suite_links_qt target out)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "^Qt6::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${item} ${property})
      if(libs)
        list(APPEND pending ${libs})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# What the shared header's host and each of its users alike compile with:
# position-independent code (as Qt asks) and POSIX threads, and for test
# code GoogleTest's threads.
function(suite_pch_user_settings target kind)
  target_compile_options(${target} PRIVATE -fPIC -pthread)
  if(kind MATCHES "^test")
    target_compile_definitions(${target} PRIVATE GTEST_HAS_PTHREAD=1)
  endif()
endfunction()

# The target that builds the shared header for <kind> (product or test,
# either of them with _fuzz for the fuzzer's instrumentation); <out> is its
# name.
function(suite_pch_host kind out)
  set(host suite_pch_${kind})
  set(${out} ${host} PARENT_SCOPE)
  if(TARGET ${host})
    return()
  endif()
  set(source "${CMAKE_BINARY_DIR}/pch/${host}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Builds the shared precompiled header.\n")
  add_library(${host} STATIC EXCLUDE_FROM_ALL "${source}")
  set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF)
  # Qt's and GoogleTest's folders without the definitions their targets
  # bring: gcc takes the header only in code that defines every macro the
  # header was made with, and each target defines only the Qt libraries it
  # links. Every user and the host define the rest alike.
  set(libraries Qt6::Core Qt6::Gui Qt6::Widgets Qt6::DBus)
  set(headers ${SUITE_PCH_HEADERS})
  if(kind MATCHES "^test")
    list(APPEND libraries GTest::gtest)
    list(APPEND headers ${SUITE_PCH_TEST_HEADERS})
  endif()
  foreach(library IN LISTS libraries)
    target_include_directories(${host} SYSTEM PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  suite_pch_user_settings(${host} ${kind})
  target_compile_definitions(${host} PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
  if(kind MATCHES "_fuzz$")
    target_compile_options(${host} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  # Without its time stamp the header's users stay cacheable.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${host} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  target_precompile_headers(${host} PRIVATE ${headers})
endfunction()

function(suite_configure_precompiled_headers)
  suite_compiled_targets(targets)
  foreach(target IN LISTS targets)
    if(target MATCHES "^suite_pch_")
      continue()
    endif()
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    suite_links_qt(${target} qt)
    if(visibility OR NOT qt)
      continue()
    endif()
    suite_is_test_code(${target} test_code)
    if(test_code)
      set(kind test)
    else()
      set(kind product)
    endif()
    get_target_property(options ${target} COMPILE_OPTIONS)
    if("-fsanitize=fuzzer-no-link" IN_LIST options)
      string(APPEND kind _fuzz)
    endif()
    # The header is C++: a target with C sources (a plug-in contract's
    # check that the header is C) compiles without it.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(sources)
      continue()
    endif()
    suite_pch_host(${kind} host)
    target_precompile_headers(${target} REUSE_FROM ${host})
    suite_pch_user_settings(${target} ${kind})
    suite_mark_xlib_sources(${target} SKIP_PRECOMPILE_HEADERS)
  endforeach()
endfunction()
# After the fuzzer's instrumentation is given out (a deferred call of its
# own): a deferred call defers this one again, to the end of the queue.
function(suite_defer_precompiled_headers)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL suite_configure_precompiled_headers)
endfunction()
if(SUITE_PRECOMPILED_HEADERS)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL suite_defer_precompiled_headers)
  # ccache caches compiles that use a precompiled header only when told that
  # the header's macros and time stamps may be ignored.
  if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_C_COMPILER_LAUNCHER}")
  endif()
endif()
