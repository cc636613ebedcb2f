// Debian packages Boost.JSON as headers only, and the core keeps its compiled
// copy to itself: the application's is built once here.
#include <boost/json/src.hpp>
