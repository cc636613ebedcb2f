# Runs PROGRAM --base-dir BASE_DIR on a home whose rule database is a named
# pipe: the program must not wait for the pipe's writer, must say why it
# cannot start, end with status 1, and leave the pipe as it was.
file(REMOVE_RECURSE ${BASE_DIR})
set(host ${BASE_DIR}/AppData/hosts/3c0de000-0000-4000-8000-000000000001)
file(MAKE_DIRECTORY ${host})
execute_process(COMMAND mkfifo ${host}/sets.qmdb RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "mkfifo failed: ${made}")
endif()
execute_process(
  COMMAND ${PROGRAM} --base-dir ${BASE_DIR}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "exit status ${status} (1 expected, and no wait)\n${output}\n${errors}")
endif()
string(FIND "${errors}" "named pipe" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the reason is not named:\n${errors}")
endif()
execute_process(COMMAND test -p ${host}/sets.qmdb RESULT_VARIABLE still_pipe)
if(NOT still_pipe EQUAL 0)
  message(FATAL_ERROR "the pipe was replaced")
endif()
file(GLOB left RELATIVE ${host} ${host}/*)
if(NOT left STREQUAL "sets.qmdb")
  message(FATAL_ERROR "something was set aside or made beside the pipe: ${left}")
endif()
file(REMOVE_RECURSE ${BASE_DIR})
