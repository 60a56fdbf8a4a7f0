# How this project's own programs and tests are made, in one place.

# The time limit of every test, in seconds: a fault that makes the report
# wait for ever fails its test instead of hanging the run. (tools/mutate.py
# gives a shorter one with -DAREA_TEST_TIMEOUT.)
if(NOT AREA_TEST_TIMEOUT)
  set(AREA_TEST_TIMEOUT 120)
endif()

# area_add_executable(NAME SOURCES... [LIBRARIES...]): a program of this
# project, with its warnings. It includes this project's own headers
# (shape/internal/, test/, bench/) by their path from the project's root.
function(area_add_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${AREA_WARNINGS})
  target_compile_features(${name} PRIVATE cxx_std_20)
  set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
endfunction()

# area_add_test(NAME SOURCES... [LIBRARIES...] [ENVIRONMENT VAR=VALUE...]): a
# GoogleTest program whose tests CTest runs, each under the time limit (and
# in ENVIRONMENT).
function(area_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;ENVIRONMENT")
  area_add_executable(${name} SOURCES ${arg_SOURCES} LIBRARIES ${arg_LIBRARIES} GTest::gtest_main)
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT ${AREA_TEST_TIMEOUT}
                       PROPERTIES TIMEOUT ${AREA_TEST_TIMEOUT} ENVIRONMENT "${arg_ENVIRONMENT}")
endfunction()
