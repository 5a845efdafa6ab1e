# Run after a unit test program is built (cmake -P): lists its test suites
# and writes one ctest test per suite, which runs that suite's tests in one
# process. Used where starting a process per test costs more than the test
# (the sanitizer tree: each start maps the shadow memory and each end scans
# for leaks).
#
# Variables: PROGRAM (the test program), PREFIX (of the ctest names),
# OUTPUT (the file of add_test calls), ENVIRONMENT (for every test).
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}): ${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(tests "")
foreach(line IN LISTS lines)
  # A suite's line is its name and a dot at the start of the line; its
  # tests follow, indented.
  if(line MATCHES "^([^ ]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${PREFIX}:${suite}")
    string(APPEND tests
      "add_test([=[${name}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=] --gtest_brief=1)\n"
      "set_tests_properties([=[${name}]=] PROPERTIES LABELS unit ENVIRONMENT [=[${ENVIRONMENT}]=])\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${tests}")
