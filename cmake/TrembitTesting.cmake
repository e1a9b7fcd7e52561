# Test registration. Under the windows preset every test program runs under
# Wine (CMAKE_CROSSCOMPILING_EMULATOR) in the build tree's own Wine prefix.
# Fixtures: `wine_template` boots a template prefix once per build tree, which
# the shared prefix and every end-to-end suite's private prefix are copied
# from; `wine_prefix` copies the shared one and runs its wineserver, persistent,
# from the first test to the last, then ends it (wineserver -k), so a test run
# leaves no Wine process behind.

# With TREMBIT_BUILD_TESTS off the registration functions below do nothing.
if(NOT TREMBIT_BUILD_TESTS)
elseif(TREMBIT_WINDOWS)
  enable_testing()
  # The Python tests run the interpreter itself. `python3` on PATH may be a
  # version manager's shim: a shell script that costs some 0.35 s of CPU per
  # start (ten times Python's own), paid by every test class and fixture.
  execute_process(COMMAND python3 -c "import sys; print(sys.executable)"
                  OUTPUT_VARIABLE TREMBIT_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT TARGET GTest::gtest)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
    # The test framework itself needs no release optimisation: -O1 compiles
    # it in a third of the time. (At -O0 its library is five times larger,
    # and every test program's link takes seconds longer.)
    foreach(library gtest gtest_main)
      target_compile_options(${library} PRIVATE -O1)
    endforeach()
  endif()
  set(TREMBIT_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix used by ctest")
  set(TREMBIT_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wineprefix-template)
  set(TREMBIT_TEST_ENVIRONMENT "WINEPREFIX=${TREMBIT_WINEPREFIX}" "WINEDEBUG=-all")
  add_test(NAME wine_template
           COMMAND ${TREMBIT_PYTHON} ${CMAKE_SOURCE_DIR}/testing/wine/winetest.py template ${TREMBIT_WINE_TEMPLATE})
  set_tests_properties(wine_template PROPERTIES FIXTURES_SETUP wine_template)
  add_test(NAME wine_prefix_setup
           COMMAND ${TREMBIT_PYTHON} ${CMAKE_SOURCE_DIR}/testing/wine/winetest.py setup ${TREMBIT_WINEPREFIX}
                   ${TREMBIT_WINE_TEMPLATE})
  set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix
                       FIXTURES_REQUIRED wine_template)
  add_test(NAME wine_prefix_cleanup
           COMMAND ${TREMBIT_PYTHON} ${CMAKE_SOURCE_DIR}/testing/wine/winetest.py cleanup ${TREMBIT_WINEPREFIX})
  set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix)
else()
  enable_testing()
  find_package(GTest REQUIRED)
  set(TREMBIT_TEST_ENVIRONMENT "")
endif()

if(TREMBIT_BUILD_TESTS)
  # One precompiled GoogleTest header, made once and used by every test
  # program (each would otherwise parse the framework's headers per source).
  # Its flags match the test sources' (see trembit_add_gtest), or the compiler
  # would not use it.
  add_library(trembit_gtest_pch STATIC ${TREMBIT_PRECOMPILED_SOURCE})
  target_link_libraries(trembit_gtest_pch PRIVATE GTest::gtest trembit_warnings)
  if(TREMBIT_WINDOWS)
    target_compile_options(trembit_gtest_pch PRIVATE -Og)
  endif()
  target_precompile_headers(trembit_gtest_pch PRIVATE <gtest/gtest.h>)
endif()

# trembit_add_gtest(<target> SOURCES ... [LIBRARIES ...] [NATIVE] [NOT_IN_CTEST] [TIMEOUT s] [COST s])
#   Builds one GoogleTest program and registers it with ctest. Without NATIVE
#   the test exists only in the windows preset; with NATIVE it also builds and
#   runs under the native preset's sanitizers. COST, for a long program, is
#   about how many seconds it takes in a full run (see trembit_add_wine_test).
#   NOT_IN_CTEST builds the program the same way but registers nothing: an
#   end-to-end suite runs it where it has what ctest's shared prefix lacks
#   (the shell's window tests need a display).
function(trembit_add_gtest target)
  cmake_parse_arguments(arg "NATIVE;NOT_IN_CTEST" "TIMEOUT;COST" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT TREMBIT_BUILD_TESTS OR (NOT TREMBIT_WINDOWS AND NOT arg_NATIVE))
    return()
  endif()
  add_executable(${target} ${arg_SOURCES})
  # Every test program may show an Expected (trembit/expected_gtest.h) and use
  # the named waits (trembit/testing/wait.h).
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} trembit_common_testing testing_wait
                        GTest::gtest GTest::gtest_main trembit_warnings)
  if(TREMBIT_WINDOWS)
    # The test sources are compiled at -Og, the lightest optimisation: their
    # large test functions take about a tenth less time to compile than at
    # -O1 (helper_rpc_tests' nearly half), and GCC 12 reports none of the
    # false out-of-bounds copies it finds in the case tables at -O1. The code
    # under test keeps its own flags in its libraries.
    target_compile_options(${target} PRIVATE -Og)
  endif()
  target_precompile_headers(${target} REUSE_FROM trembit_gtest_pch)
  # Says so when the shared header cannot be used (its flags differ).
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  if(arg_NOT_IN_CTEST)
    return()
  endif()
  add_test(NAME ${target} COMMAND ${target})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set_tests_properties(${target} PROPERTIES TIMEOUT ${arg_TIMEOUT}
                       ENVIRONMENT "${TREMBIT_TEST_ENVIRONMENT}")
  if(arg_COST)
    set_tests_properties(${target} PROPERTIES COST ${arg_COST})
  endif()
  if(TREMBIT_WINDOWS)
    set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
endfunction()

# trembit_add_wine_test(<name> <script.py> [COSTS <Class>=<s>...] [TIMEOUT s])
#   Registers an end-to-end test written in Python (unittest) that drives the
#   built Windows programs under Wine through testing/wine/winetest.py. Each
#   test class makes its own Wine prefix (a copy of the template) and, if it
#   shows windows, its own virtual display, and is its own ctest test,
#   <name>.<class>, so classes run side by side: they spend most of their time
#   waiting for Wine, not computing. A test class is a class of the script
#   that names unittest.TestCase among its bases; configure runs again when
#   the script changes, so a new class is registered by itself.
#   Classes are kept to about half a minute each. COSTS gives, per class, about
#   how many seconds it takes in a full run, several tests at a time as in
#   scripts/test (30 for a class not named). ctest starts the costliest first;
#   on a fresh build tree's first run, which has no measured times yet, that
#   is the only order it has, and without it long classes could start last
#   and run alone at the end.
function(trembit_add_wine_test name script)
  cmake_parse_arguments(arg "" "TIMEOUT" "COSTS" ${ARGN})
  if(NOT TREMBIT_BUILD_TESTS OR NOT TREMBIT_WINDOWS)
    return()
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set(path ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  get_filename_component(module ${script} NAME_WE)
  file(STRINGS ${path} declarations REGEX "^class [A-Za-z0-9_]+\\(.*unittest\\.TestCase.*\\):")
  if(NOT declarations)
    message(FATAL_ERROR "${script}: no class derives from unittest.TestCase")
  endif()
  set(tests)
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE "^class ([A-Za-z0-9_]+).*" "\\1" class "${declaration}")
    add_test(NAME ${name}.${class} COMMAND ${TREMBIT_PYTHON} -m unittest -v ${module}.${class}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND tests ${name}.${class})
  endforeach()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${arg_TIMEOUT} COST 30
    FIXTURES_REQUIRED wine_template
    ENVIRONMENT "TREMBIT_BIN=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};TREMBIT_WINE_TEMPLATE=${TREMBIT_WINE_TEMPLATE};PYTHONPATH=${CMAKE_SOURCE_DIR}/testing/wine;PYTHONDONTWRITEBYTECODE=1")
  foreach(entry IN LISTS arg_COSTS)
    if(NOT entry MATCHES "^([A-Za-z0-9_]+)=([0-9]+)$")
      message(FATAL_ERROR "${script}: COSTS takes <Class>=<seconds>, not '${entry}'")
    endif()
    if(NOT ${name}.${CMAKE_MATCH_1} IN_LIST tests)
      message(FATAL_ERROR "${script}: COSTS names ${CMAKE_MATCH_1}, which is no test class")
    endif()
    set_tests_properties(${name}.${CMAKE_MATCH_1} PROPERTIES COST ${CMAKE_MATCH_2})
  endforeach()
endfunction()

# trembit_add_fuzz_target(<name> SOURCES ... [LIBRARIES ...])
#   A libFuzzer target over portable libraries (fuzz/). With TREMBIT_FUZZ (a
#   clang build, see scripts/fuzz) it builds fuzz_<name>, linked with
#   libFuzzer. Under the native preset's tests it builds fuzz_<name>_replay instead,
#   which feeds every file of fuzz/corpus/<name> through the same entry point,
#   and registers that as a ctest test.
function(trembit_add_fuzz_target name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(TREMBIT_FUZZ)
    add_executable(fuzz_${name} ${arg_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${arg_LIBRARIES} trembit_warnings)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  elseif(TREMBIT_BUILD_TESTS AND NOT TREMBIT_WINDOWS)
    # The replaying main is the same for every target: compiled once.
    if(NOT TARGET fuzz_replay_main)
      add_library(fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_link_libraries(fuzz_replay_main PRIVATE trembit_warnings)
    endif()
    add_executable(fuzz_${name}_replay ${arg_SOURCES})
    target_link_libraries(fuzz_${name}_replay PRIVATE ${arg_LIBRARIES} fuzz_replay_main
                          trembit_warnings)
    add_test(NAME fuzz_${name}_replay COMMAND fuzz_${name}_replay ${corpus})
    set_tests_properties(fuzz_${name}_replay PROPERTIES TIMEOUT 120)
  endif()
endfunction()
