# No test can hang the run: every test of the build tree has a time limit, and a
# test that outlives its limit, a child process of its own included, is stopped
# and fails within a few seconds of it.
# Usage: cmake -DBUILD=<build dir> -DCTEST=<ctest> -DWORK=<scratch dir> -P check-timeouts.cmake
cmake_minimum_required(VERSION 3.16)
if(CMAKE_VERSION VERSION_LESS 3.19)
  message("skipped: reading the test list needs CMake 3.19 (string(JSON))")
  return()
endif()

# Every test of the tree carries TIMEOUT.
execute_process(COMMAND ${CTEST} --show-only=json-v1 WORKING_DIRECTORY ${BUILD}
  OUTPUT_VARIABLE json RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed in ${BUILD}")
endif()
string(JSON count LENGTH "${json}" tests)
set(unlimited)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  set(limit 0)
  string(JSON properties ERROR_VARIABLE none GET "${json}" tests ${i} properties)
  if(NOT none)
    string(JSON nproperties LENGTH "${properties}")
    math(EXPR plast "${nproperties} - 1")
    foreach(j RANGE ${plast})
      string(JSON property GET "${properties}" ${j} name)
      if(property STREQUAL "TIMEOUT")
        string(JSON limit GET "${properties}" ${j} value)
      endif()
    endforeach()
  endif()
  if(NOT limit GREATER 0)
    list(APPEND unlimited ${name})
  endif()
endforeach()
if(unlimited)
  message(FATAL_ERROR "tests without a time limit (end their folder's CMakeLists.txt with zv_test_timeouts()): ${unlimited}")
endif()
message(STATUS "${count} tests, each with a time limit")

# A test that hangs, in a tree of its own: it and the child it waits for sleep far
# past a limit of 2 seconds.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/CTestTestfile.cmake
  "add_test(hangs sh -c \"sleep 600 & wait\")\nset_tests_properties(hangs PROPERTIES TIMEOUT 2)\n")
string(TIMESTAMP started "%s")
execute_process(COMMAND ${CTEST} WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE output RESULT_VARIABLE status
  TIMEOUT 120)
string(TIMESTAMP finished "%s")
math(EXPR elapsed "${finished} - ${started}")
file(REMOVE_RECURSE ${WORK})
if(status EQUAL 0 OR NOT output MATCHES "\\*\\*\\*Timeout")
  message(FATAL_ERROR "the hanging test was not stopped at its limit:\n${output}")
endif()
if(elapsed GREATER 30)
  message(FATAL_ERROR "the hanging test, limited to 2 seconds, ran for ${elapsed} seconds")
endif()
message(STATUS "a test that hangs failed after ${elapsed} seconds, its limit 2")
