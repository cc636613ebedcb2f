# Runs PROGRAM --base-dir BASE_DIR on a home whose rules table the hostile
# inputs' GENERATOR emptied (its index still names every rule): the program
# must start, say the database is damaged and how many records are missing
# (the rules imported before), and leave the file byte for byte as it was.
file(REMOVE_RECURSE ${BASE_DIR})
execute_process(
  COMMAND ${PROGRAM} --base-dir ${BASE_DIR} --import ${IMPORT}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 60)
string(REGEX MATCH "([0-9]+) rules imported" imported "${output}")
if(NOT status EQUAL 0 OR NOT imported)
  message(FATAL_ERROR "the import failed (status ${status})\n${output}\n${errors}")
endif()
set(rules ${CMAKE_MATCH_1})
file(GLOB database ${BASE_DIR}/AppData/hosts/*/sets.qmdb)
execute_process(COMMAND python3 ${GENERATOR} rules_root_emptied ${database}
  RESULT_VARIABLE damaged ERROR_VARIABLE why)
if(NOT damaged EQUAL 0)
  message(FATAL_ERROR "the generator failed: ${why}")
endif()
file(SHA256 ${database} before)
execute_process(
  COMMAND ${PROGRAM} --base-dir ${BASE_DIR}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status} (0 expected)\n${output}\n${errors}")
endif()
foreach(said "the database is damaged" "${rules} stored record(s) are missing"
    "the file was kept as it is")
  string(FIND "${errors}" "${said}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "\"${said}\" is not said:\n${errors}")
  endif()
endforeach()
file(SHA256 ${database} after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the damaged file was changed")
endif()
get_filename_component(host ${database} DIRECTORY)
file(GLOB left RELATIVE ${host} ${host}/*)
if(NOT left STREQUAL "sets.qmdb")
  message(FATAL_ERROR "something was set aside or made beside the file: ${left}")
endif()
file(REMOVE_RECURSE ${BASE_DIR})
