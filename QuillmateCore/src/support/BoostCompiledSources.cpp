// Debian packages Boost.JSON and Boost.URL as headers only: their compiled
// parts are built once here, inside QuillmateCore, and exported with it.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
