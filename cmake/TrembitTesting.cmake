# Test registration. Under the windows preset every test program runs under
# Wine (CMAKE_CROSSCOMPILING_EMULATOR) in the build tree's own Wine prefix,
# which a ctest fixture creates first and ends (wineserver -k) last, so a test
# run leaves no Wine process behind.

# With TREMBIT_BUILD_TESTS off the registration functions below do nothing.
if(NOT TREMBIT_BUILD_TESTS)
elseif(TREMBIT_WINDOWS)
  enable_testing()
  if(NOT TARGET GTest::gtest)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
  endif()
  set(TREMBIT_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix used by ctest")
  set(TREMBIT_TEST_ENVIRONMENT "WINEPREFIX=${TREMBIT_WINEPREFIX}" "WINEDEBUG=-all")
  add_test(NAME wine_prefix_setup
           COMMAND ${CMAKE_SOURCE_DIR}/testing/wine/prefix-setup ${TREMBIT_WINEPREFIX})
  set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix)
  add_test(NAME wine_prefix_cleanup
           COMMAND ${CMAKE_SOURCE_DIR}/testing/wine/prefix-cleanup ${TREMBIT_WINEPREFIX})
  set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix)
else()
  enable_testing()
  find_package(GTest REQUIRED)
  set(TREMBIT_TEST_ENVIRONMENT "")
endif()

# trembit_add_gtest(<target> SOURCES ... [LIBRARIES ...] [NATIVE])
#   Builds one GoogleTest program and registers it with ctest. Without NATIVE
#   the test exists only in the windows preset; with NATIVE it also builds and
#   runs under the native preset's sanitizers.
function(trembit_add_gtest target)
  cmake_parse_arguments(arg "NATIVE" "TIMEOUT" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT TREMBIT_BUILD_TESTS OR (NOT TREMBIT_WINDOWS AND NOT arg_NATIVE))
    return()
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main
                        trembit_warnings)
  add_test(NAME ${target} COMMAND ${target})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set_tests_properties(${target} PROPERTIES TIMEOUT ${arg_TIMEOUT}
                       ENVIRONMENT "${TREMBIT_TEST_ENVIRONMENT}")
  if(TREMBIT_WINDOWS)
    set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
endfunction()

# trembit_add_wine_test(<name> <script.py> [TIMEOUT s] [DEPENDS targets...])
#   Registers an end-to-end test written in Python (unittest) that drives the
#   built Windows programs under Wine through testing/wine/winetest.py. Each
#   such test makes its own Wine prefix, so these tests run one at a time.
function(trembit_add_wine_test name script)
  cmake_parse_arguments(arg "" "TIMEOUT" "DEPENDS" ${ARGN})
  if(NOT TREMBIT_BUILD_TESTS OR NOT TREMBIT_WINDOWS)
    return()
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  add_test(NAME ${name} COMMAND python3 -m unittest -v ${script}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} RUN_SERIAL ON
    ENVIRONMENT "TREMBIT_BIN=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};PYTHONPATH=${CMAKE_SOURCE_DIR}/testing/wine;PYTHONDONTWRITEBYTECODE=1")
endfunction()
