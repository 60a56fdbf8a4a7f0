# How this project's own programs and tests are made, in one place.

# The time limit of every test, in seconds: a fault that makes the report
# wait for ever fails its test instead of hanging the run. (tools/mutate.py
# gives a shorter one with -DAREA_TEST_TIMEOUT.)
if(NOT AREA_TEST_TIMEOUT)
  set(AREA_TEST_TIMEOUT 120)
endif()

# The area program's report, exactly as it prints it, is written once, in
# area/report.txt: its tests (through the generated test/report.hpp, as the
# string literals AREA_REPORT_LINES), its manual page (AREA_REPORT_TEXT and
# AREA_REPORT_FIRST_LINE) and the scripts all take it from there.
if(PROJECT_IS_TOP_LEVEL OR AREA_BUILD_PROGRAM OR SHAPE_BUILD_TESTS)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/area/report.txt)
  file(READ ${PROJECT_SOURCE_DIR}/area/report.txt area_report)
  string(FIND "${area_report}" "\"" area_quote)
  string(FIND "${area_report}" "\\" area_backslash)
  if(NOT area_quote EQUAL -1 OR NOT area_backslash EQUAL -1)
    message(FATAL_ERROR "area/report.txt holds a quote or backslash, which its literals would need escaped")
  endif()
  string(STRIP "${area_report}" AREA_REPORT_TEXT)
  string(REGEX MATCH "^[^\n]*" AREA_REPORT_FIRST_LINE "${area_report}")
  string(REGEX REPLACE "([^\n]*)\n" "\"\\1\\\\n\", " area_report_lines "${area_report}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/test/report.hpp CONTENT
       "// Made by CMake from area/report.txt: the area program's report, line by line.\n#pragma once\n#define AREA_REPORT_LINES ${area_report_lines}\n")
endif()

# area_find_test_tool(VARIABLE PROGRAM PACKAGE WHAT): finds PROGRAM, which
# the tests of WHAT run, into the cache entry VARIABLE. Missing, those tests
# are left out and the configure says which package brings it, as the tests
# are without GoogleTest; where the build requires every test
# (AREA_REQUIRE_TEST_TOOLS, which the checked presets set) it stops instead
# and names the package.
function(area_find_test_tool variable program package what)
  find_program(${variable} ${program})
  if(NOT ${variable})
    area_test_tool_missing("${what}" ${program} ${package})
  endif()
endfunction()

# area_test_tool_missing(WHAT SOUGHT PACKAGE): says that the tests of WHAT are
# left out for want of SOUGHT, or stops (see area_find_test_tool).
function(area_test_tool_missing what sought package)
  if(AREA_REQUIRE_TEST_TOOLS)
    message(FATAL_ERROR "The tests of ${what} need ${sought}: apt-get install ${package}")
  endif()
  message(STATUS "The tests of ${what} are left out: no ${sought} was found (apt-get install ${package} brings it)")
endfunction()

# area_add_executable(NAME SOURCES... [LIBRARIES...]): a program of this
# project, with its warnings. It includes this project's own headers
# (shape/internal/, test/, bench/, and the generated test/report.hpp) by
# their path from the project's root.
function(area_add_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_compile_options(${name} PRIVATE ${AREA_WARNINGS})
  target_compile_features(${name} PRIVATE cxx_std_20)
  set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
endfunction()

# Under Wine (the mingw preset) a test program's discovery would make Wine's
# prefix on its first run, and several discoveries at once would race to make
# it: it is made first, once.
if(AREA_WINE AND SHAPE_BUILD_TESTS)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/wine_prefix.stamp
                     COMMAND env WINEDEBUG=-all ${AREA_WINE} wineboot --init || true
                     COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/wine_prefix.stamp)
  add_custom_target(area_wine_prefix DEPENDS ${PROJECT_BINARY_DIR}/wine_prefix.stamp)
endif()

# area_add_test(NAME SOURCES... [LIBRARIES...] [ENVIRONMENT VAR=VALUE...]): a
# GoogleTest program whose tests CTest runs, each under the time limit (and
# in ENVIRONMENT), labelled with the program's name (ctest -L NAME).
function(area_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;ENVIRONMENT")
  area_add_test_program(${name} SOURCES ${arg_SOURCES} LIBRARIES ${arg_LIBRARIES} GTest::gtest_main)
  set(properties TIMEOUT ${AREA_TEST_TIMEOUT} LABELS ${name})
  if(arg_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  if(AREA_TESTS_RUN_HERE)
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT ${AREA_TEST_TIMEOUT} PROPERTIES ${properties})
  endif()
endfunction()

# area_add_test_program(NAME SOURCES... [LIBRARIES...]): a program that tests
# run, as area_add_executable, built to run where the tests run.
function(area_add_test_program name)
  area_add_executable(${name} ${ARGN})
  # Cross-compiled, a test program finds no target libraries (nor MinGW's
  # DLLs) under qemu-user, Wine or the host's kernel: linked statically, it
  # needs none.
  if(CMAKE_CROSSCOMPILING AND NOT APPLE)  # Apple has no static C library
    target_link_options(${name} PRIVATE -static)
  endif()
  if(TARGET area_wine_prefix)
    add_dependencies(${name} area_wine_prefix)
  endif()
endfunction()

# A program for another system that no emulator runs here (macOS's) is built
# and not run.
if(CMAKE_SYSTEM_NAME STREQUAL CMAKE_HOST_SYSTEM_NAME OR CMAKE_CROSSCOMPILING_EMULATOR)
  set(AREA_TESTS_RUN_HERE TRUE)
else()
  set(AREA_TESTS_RUN_HERE FALSE)
endif()
