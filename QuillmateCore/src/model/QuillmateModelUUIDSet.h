#pragma once
// A set of interned UUIDs, hashed and compared by handle (the address of the
// interned copy): the argument of the model filters and the sets a directory
// carries.
#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "model/QuillmateInterning.h"

namespace quillmate {

using QuillmateUUIDSet = boost::unordered_flat_set<QuillmateUUID, boost::hash<QuillmateUUID>>;

}  // namespace quillmate
