# Helpers shared by every library directory.
#
#   norv_library(NAME [DEPS lib...] [ALONE file...] [NO_FUZZ_COVERAGE | FUZZ_COVERAGE file...])
#     A static library from every *.cpp / *.c directly in the calling directory. It is
#     linked whole into the control module. DEPS are other norv libraries or system
#     libraries it links. The directory itself is a PRIVATE include path: its headers are
#     the library's own. NAME_internal is an INTERFACE target with include/ (the installed
#     headers) and the directory's internal/ folder (headers other libraries may use); the
#     library links it PUBLIC, so depending on a library is what grants its internal headers.
#     Its C++ files are compiled in batches (norv_batches); ALONE names files compiled on
#     their own. In a libFuzzer build (NORV_FUZZ) library code carries the fuzzers' coverage
#     instrumentation, by which the fuzz targets steer; code that no fuzz target reaches goes
#     without it, since there it only slows the tests that share the build (twice the CPU
#     time for the encoder's tests). NO_FUZZ_COVERAGE: no fuzz target reaches the library.
#     FUZZ_COVERAGE: the targets reach only the files named (a decoder beside an encoder);
#     they are compiled as an object library of their own, NAME_fuzzed, inside the archive.
#     A new fuzz target that reaches more of such a library names those files here.
#   norv_test(NAME [OPTIMISED file...] [DEPS lib...] [ALONE file...])
#     One GoogleTest program from every *.cpp in the directory's tests/ folder, linked with
#     the test kit (norv_testkit) and registered with CTest under NAME. It sees the private
#     headers of the norv libraries in DEPS. Test data may sit in tests/data. OPTIMISED: these
#     files of tests/ keep -O1 in the sanitizer tree (see norv_test_code); they are compiled
#     as an object library of their own, NAME_models. The files are compiled in batches
#     (norv_batches); ALONE names files of tests/ compiled on their own.
#   norv_fuzz_target(NAME SOURCE file DEPS lib... CORPUS dir)
#     A libFuzzer target (with NORV_FUZZ and clang), or else a replay program, that runs the
#     entry point over every file of the seed corpus as the CTest test NAME_replay.
#     Every target is listed with its corpus in <build>/fuzz_targets.txt for scripts/fuzz.sh.
#   norv_benchmark(NAME SOURCES file... DEPS lib...)
#     A Google Benchmark program (release builds).
#   Fuzz targets and benchmarks, like tests, see the private headers of their norv DEPS.

# The compile settings of library code. Most of a library file's compile time goes into the
# headers its own headers pull in: the standard headers (NORV_LIB_PCH) and, in the libraries
# that link Qt, Qt's (NORV_QT_PCH). Every library reuses one precompiled header of them, made
# once per build tree with the libraries' own flags (norv_lib_pch, norv_qt_pch; QT: the
# library links Qt; norv_lib_fuzz_pch, norv_qt_fuzz_pch for code that carries the fuzzers'
# coverage instrumentation). C files compile without it. The header only saves work: each file still
# includes what it uses.
set(NORV_LIB_PCH <algorithm> <array> <bit> <climits> <cmath> <cstddef> <cstdint> <cstdio>
    <cstdlib> <cstring> <functional> <initializer_list> <limits> <map> <memory> <mutex> <new>
    <optional> <span> <string> <string_view> <type_traits> <utility> <vector>)
set(NORV_QT_PCH ${NORV_LIB_PCH} <QAction> <QActionGroup> <QApplication> <QClipboard> <QColor>
    <QComboBox> <QDialog> <QDialogButtonBox> <QDir> <QFileDialog> <QFileInfo> <QHBoxLayout>
    <QImage> <QKeyEvent> <QLabel> <QLineEdit> <QMenu> <QMessageBox> <QMouseEvent> <QPainter>
    <QPushButton> <QString> <QVBoxLayout> <QWidget>)
# FUZZ: the code carries the fuzzers' coverage instrumentation (a precompiled header serves
# only code compiled as it was, so such code has header owners of its own).
function(norv_library_code target)
  cmake_parse_arguments(ARG "QT;FUZZ" "" "" ${ARGN})
  if(ARG_QT)
    set(owner norv_qt)
    set(headers ${NORV_QT_PCH})
  else()
    set(owner norv_lib)
    set(headers ${NORV_LIB_PCH})
  endif()
  if(ARG_FUZZ)
    set(owner ${owner}_fuzz_pch)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  else()
    set(owner ${owner}_pch)
  endif()
  if(NOT TARGET ${owner})
    file(WRITE ${CMAKE_BINARY_DIR}/${owner}.cpp "")
    add_library(${owner} OBJECT ${CMAKE_BINARY_DIR}/${owner}.cpp)
    if(ARG_FUZZ)
      target_compile_options(${owner} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    if(ARG_QT)
      target_link_libraries(${owner} PRIVATE Qt6::Widgets)
    endif()
    target_precompile_headers(${owner} PRIVATE ${headers})
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.c$")
  if(srcs)
    # C files stay out of the batches too: a batch is one C++ source with one header.
    set_source_files_properties(${srcs} TARGET_DIRECTORY ${target} PROPERTIES
                                SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# Takes the files FILES (relative to DIR) out of the list named SRCS_VAR, where each must be
# (KEYWORD names the argument that listed them in the message of OWNER), and puts their full
# paths in OUT_VAR: the files an object library of their own compiles with other flags.
function(norv_take_files owner keyword dir srcs_var out_var)
  list(TRANSFORM ARGN PREPEND ${dir} OUTPUT_VARIABLE taken)
  set(srcs ${${srcs_var}})
  foreach(file IN LISTS taken)
    if(NOT file IN_LIST srcs)
      message(FATAL_ERROR "${owner}: ${keyword} names ${file}, which is not one of its files")
    endif()
  endforeach()
  list(REMOVE_ITEM srcs ${taken})
  set(${srcs_var} ${srcs} PARENT_SCOPE)
  set(${out_var} ${taken} PARENT_SCOPE)
endfunction()

function(norv_library name)
  cmake_parse_arguments(ARG "NO_FUZZ_COVERAGE" "" "DEPS;ALONE;FUZZ_COVERAGE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # The internal interface: public headers plus the library's internal/ headers.
  add_library(${name}_internal INTERFACE)
  target_include_directories(${name}_internal INTERFACE ${PROJECT_SOURCE_DIR}/include)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/internal)
    target_include_directories(${name}_internal INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/internal)
  endif()
  set(code_options)
  if(Qt6::Widgets IN_LIST ARG_DEPS)
    list(APPEND code_options QT)
  endif()
  set(fuzzed_objects)
  if(NORV_FUZZ AND ARG_FUZZ_COVERAGE)
    norv_take_files(${name} FUZZ_COVERAGE ${CMAKE_CURRENT_SOURCE_DIR}/ srcs fuzzed
                    ${ARG_FUZZ_COVERAGE})
    add_library(${name}_fuzzed OBJECT ${fuzzed})
    norv_batches(${name}_fuzzed "" ${ARG_ALONE})
    target_include_directories(${name}_fuzzed PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name}_fuzzed PRIVATE ${name}_internal ${ARG_DEPS})
    norv_library_code(${name}_fuzzed FUZZ ${code_options})
    set(fuzzed_objects $<TARGET_OBJECTS:${name}_fuzzed>)
  elseif(NORV_FUZZ AND NOT ARG_NO_FUZZ_COVERAGE)
    list(APPEND code_options FUZZ)
  endif()
  add_library(${name} STATIC ${srcs} ${fuzzed_objects})
  norv_batches(${name} "" ${ARG_ALONE})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${name}_internal ${ARG_DEPS})
  norv_library_code(${name} ${code_options})
  set_property(GLOBAL APPEND PROPERTY NORV_LIBRARIES ${name})
endfunction()

# White-box programs (tests, fuzz targets, benchmarks) also see the private headers of the
# norv libraries they name.
function(norv_white_box target)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib}_internal)
      get_target_property(dir ${lib} SOURCE_DIR)
      target_include_directories(${target} PRIVATE ${dir})
    endif()
  endforeach()
endfunction()

# GCC 12, optimising, reports out-of-bounds, overlapping and uninitialised accesses inside the
# libstdc++ code it inlines into the vector insertions, string concatenations and aggregate
# tables of strings of test and benchmark programs: known false positives of these flow warnings
# (clang, which builds the tests under the sanitizers, reports none). The libraries keep every
# warning.
function(norv_quiet_libstdcxx_flow_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                             -Wno-stringop-overread -Wno-restrict -Wno-maybe-uninitialized)
  endif()
endfunction()

# The compile settings of test code (test programs, not the libraries they test). In the
# sanitizer tree test code is compiled without optimisation: at -O1 the sanitizers' passes over
# GoogleTest's large test bodies take about three times as long as at -O0, while the libraries,
# where the tests spend their time, keep -O1. Test files whose tests spend their time in models
# of their own are named OPTIMISED and keep -O1 (for the morphology, fill, component and
# binarisation tests' models that costs less than the slower run at -O0). Every other test file
# uses one precompiled header (GoogleTest and the standard headers most tests include), made
# once by norv_test_pch. Test code in the sanitizer tree also carries no debug information: the
# line tables took a sixth of its compile time, and a sanitizer report still names the test's
# functions by their symbols, and the library frames, where the faults it looks for lie, by file
# and line (GoogleTest's own messages carry the assertion's file and line in any build).
set(NORV_TEST_PCH <gtest/gtest.h> <algorithm> <cmath> <cstring> <random> <string> <vector>)
function(norv_test_code target)
  cmake_parse_arguments(ARG "OPTIMISED" "" "" ${ARGN})
  # A precompiled header only serves sources compiled with its code model and optimisation:
  # every test program is compiled as position-independent code (-fPIC, which the Qt programs
  # need anyway), like the header's owner.
  target_compile_options(${target} PRIVATE -fPIC)
  if(NORV_SANITIZE)
    target_compile_options(${target} PRIVATE -g0)
  endif()
  norv_quiet_libstdcxx_flow_warnings(${target})
  if(ARG_OPTIMISED)
    target_precompile_headers(${target} PRIVATE ${NORV_TEST_PCH})
    return()
  endif()
  if(NORV_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(NOT TARGET norv_test_pch)
    # The header's owner, without the definitions of any one program.
    file(WRITE ${CMAKE_BINARY_DIR}/norv_test_pch.cpp "")
    add_library(norv_test_pch OBJECT ${CMAKE_BINARY_DIR}/norv_test_pch.cpp)
    if(NORV_SANITIZE)
      target_compile_options(norv_test_pch PRIVATE -O0 -g0)
    endif()
    target_link_libraries(norv_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(norv_test_pch PRIVATE ${NORV_TEST_PCH})
  endif()
  target_precompile_headers(${target} REUSE_FROM norv_test_pch)
endfunction()

# Library and test files are compiled in batches of eight (one unity source each): the files
# of one library or test program share most of what they include and instantiate (the
# library's headers, GoogleTest's assertions, the test kit, the standard containers), which
# one compile then makes once instead of once per file; at -O1 too (the core operations'
# tests: 48 CPU-s in batches against 72 file by file; libjbig2 and the encoder library: 39
# CPU-s against 73). File-local names (anonymous namespaces, statics, using-declarations)
# must therefore not clash with another file's of the same target: one shared definition
# where it is one idea, else a name of the file's own. A file that cannot be batched so is
# named in ALONE (relative to DIR) and compiled on its own.
function(norv_batches target dir)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  foreach(file IN LISTS ARGN)
    set_source_files_properties(${dir}${file} TARGET_DIRECTORY ${target} PROPERTIES
                                SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# CTest starts the tests of the largest COST first. A clean tree has no timings of its own
# (Testing/Temporary/CTestCostData.txt is written by a run), and without them CTest starts the
# tests in the order they were added: on a machine of two cores the longest ones (the
# installed-API test, added among the last; the slow test of the most distinct marks, the
# heaviest of its batch) would then run alone at the end. The costs are the seconds each test
# took in one run of the test command on two cores (relative figures: the machine was shared;
# a test made cheaper since is scaled by the CPU time it saved); norv_test_cost(NAME) gives a
# test of the table its cost (CTest sets test properties only in the test's own directory).
set(NORV_TEST_COSTS
    e2e_MoreDistinctMarksThanOneRegionListsRenderInEverySetting 365 test_core_ops 297
    installed_api 275 test_libjbig2 258 test_control 223 test_libnorvenc 220 test_core_io 193
    e2e_LosslessSixtyPages 146 e2e_EveryReaderShowsEveryCellOfTheTable 139 test_core_base 138
    e2e_FlushEveryFivePages 127 test_viewer 93 test_libscancolor 81
    e2e_LossyDefaultsKeepEveryPageAndSubstituteNoGlyph 75 e2e_encode_quick 65
    e2e_ArithmeticAllPages 49 e2e_GenericAllPages 48 test_libtc_util 38 test_viewer_openbox 37
    e2e_LargeDistinctMarksRenderInBothOutputModes 31 e2e_PagesAt1200DpiRenderInEverySetting 28
    e2e_LosslessOneAndTenPages 27 test_ovr 26 library_namespaces 23 test_libtclydoc 22
    test_prim 20 test_libcompdoc 17 test_libtok_lossy 16 test_libsupercc 16 test_libadt 14
    e2e_TwelveSectionDictionariesKeepEveryPage 12 test_libccitt 10 test_ctlmodule 9)
function(norv_test_cost name)
  list(FIND NORV_TEST_COSTS ${name} at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET NORV_TEST_COSTS ${at} cost)
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()

function(norv_test name)
  if(NOT NORV_TESTS)
    return()
  endif()
  # LAUNCHER: a command that runs the test program (its arguments after it), e.g. a display.
  cmake_parse_arguments(ARG "" "" "OPTIMISED;DEPS;LAUNCHER;ALONE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  set(code_targets ${name})
  set(model_objects)
  if(ARG_OPTIMISED)
    norv_take_files(${name} OPTIMISED ${CMAKE_CURRENT_SOURCE_DIR}/tests/ srcs models
                    ${ARG_OPTIMISED})
    add_library(${name}_models OBJECT ${models})
    norv_batches(${name}_models tests/ ${ARG_ALONE})
    norv_test_code(${name}_models OPTIMISED)
    list(APPEND code_targets ${name}_models)
    set(model_objects $<TARGET_OBJECTS:${name}_models>)
  endif()
  add_executable(${name} ${srcs} ${model_objects})
  norv_batches(${name} tests/ ${ARG_ALONE})
  norv_test_code(${name})
  foreach(target IN LISTS code_targets)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} norv_testkit GTest::gtest
                                            GTest::gtest_main)
    norv_white_box(${target} ${ARG_DEPS})
    target_compile_definitions(${target} PRIVATE
      NORV_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      NORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endforeach()
  if(ARG_LAUNCHER)
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  norv_test_cost(${name})
endfunction()

function(norv_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY NORV_FUZZ_TARGETS "${name} ${ARG_CORPUS}")
  if(NORV_FUZZ)
    # The fuzzer replays the corpus itself: run with -runs=0 over the corpus directory, libFuzzer
    # runs the entry point once on every file (whole: -max_len defaults to the largest file) and
    # on the empty input, under the same sanitizers, and stops. No replay program is linked (a
    # sanitized link costs about a CPU-second).
    add_executable(${name} ${ARG_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    norv_white_box(${name} ${ARG_DEPS})
    if(NORV_TESTS)
      add_test(NAME ${name}_replay COMMAND ${name} -runs=0 ${ARG_CORPUS})
    endif()
    return()
  endif()
  # Without libFuzzer a replay program runs the entry point over every file of the corpus; its
  # main is compiled once for all of them.
  if(NOT TARGET norv_replay_main)
    add_library(norv_replay_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  endif()
  add_executable(${name}_replay ${ARG_SOURCE} $<TARGET_OBJECTS:norv_replay_main>)
  target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
  norv_white_box(${name}_replay ${ARG_DEPS})
  if(NORV_TESTS)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${ARG_CORPUS})
  endif()
endfunction()

function(norv_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  norv_white_box(${name} ${ARG_DEPS})
  norv_quiet_libstdcxx_flow_warnings(${name})
endfunction()
