# Runs the catalogue writer (cmake -P) in a home of its own. A writer that
# fails leaves the catalogue empty, so the Extensions sheet says that no sets
# are installed, and the build goes on with a warning instead of stopping
# every other target.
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
  message(WARNING "The catalogue of ready-made sets could not be written (${result}): ${errors}")
endif()
file(TOUCH "${STAMP}")
