# Runs PROGRAM --base-dir BASE_DIR ARGS (a command line) with standard input from INPUT, on a
# fresh base folder, and fails unless every line of EXPECT occurs in its
# standard output.
separate_arguments(arguments UNIX_COMMAND "${ARGS}")
file(REMOVE_RECURSE ${BASE_DIR})
file(MAKE_DIRECTORY ${BASE_DIR})
execute_process(
  COMMAND ${PROGRAM} --base-dir ${BASE_DIR} ${arguments}
  INPUT_FILE ${INPUT}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
message(STATUS "output:\n${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}\n${errors}")
endif()
# Standard output is for results: the core's log lines go to standard error.
foreach(level IN ITEMS "[info]" "[warning]" "[error]")
  string(FIND "${output}" "${level}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "a log line on standard output: ${output}")
  endif()
endforeach()
file(STRINGS ${EXPECT} expected_lines)
foreach(line IN LISTS expected_lines)
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${line}\n${errors}")
  endif()
endforeach()
# With EXPECT_EMPTY_BASE the program must have saved nothing: the folder it
# was given stays empty.
if(EXPECT_EMPTY_BASE)
  file(GLOB_RECURSE left LIST_DIRECTORIES true ${BASE_DIR}/*)
  if(left)
    message(FATAL_ERROR "saved although it should save nothing: ${left}")
  endif()
endif()
file(REMOVE_RECURSE ${BASE_DIR})
