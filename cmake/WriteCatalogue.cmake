# Runs the catalogue writer (cmake -P) in a home of its own. A writer that
# fails stops the build: a program without its catalogue would offer no sets.
#   -DWRITER=<program> -DFOLDER=<catalogue folder> -DHOME_FOLDER=<home>
#   -DLISTS=<list;files> -DSTAMP=<stamp file>
file(REMOVE_RECURSE "${FOLDER}" "${HOME_FOLDER}")
set(ENV{HOME} "${HOME_FOLDER}")
set(ENV{XDG_CONFIG_HOME} "${HOME_FOLDER}/config")
set(ENV{XDG_DATA_HOME} "${HOME_FOLDER}/data")
set(ENV{XDG_STATE_HOME} "${HOME_FOLDER}/state")
set(ENV{XDG_CACHE_HOME} "${HOME_FOLDER}/cache")
set(ENV{QT_QPA_PLATFORM} "offscreen")
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(
  COMMAND "${WRITER}" "${FOLDER}" --double-caps "20 DOuble CAps" ${LISTS}
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE_RECURSE "${FOLDER}")
  message(FATAL_ERROR "The catalogue of ready-made sets could not be written (${result}): ${errors}")
endif()
file(TOUCH "${STAMP}")
