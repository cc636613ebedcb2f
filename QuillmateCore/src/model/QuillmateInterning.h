#pragma once
// Interned values: one shared copy per distinct value, reached through a
// one-word handle. (The interning factory and the other interned kinds are
// filled in with the records.)
#include <boost/flyweight.hpp>
#include <boost/flyweight/no_tracking.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_hash.hpp>

namespace quillmate {

using QuillmateUUID = boost::flyweights::flyweight<boost::uuids::uuid, boost::flyweights::no_tracking>;

}  // namespace quillmate
