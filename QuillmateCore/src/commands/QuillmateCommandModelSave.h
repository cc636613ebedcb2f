#pragma once
// The "save_quillmate_model" command: a model document saved like the C
// interface's save, where a document that names a synced directory also
// files its sets under that directory.
#include <string>

#include <boost/json/object.hpp>

namespace quillmate::internal {

// Sets of a document with a known "synced_directory_uuid" get a UUID when
// they have none. Only when the save went ahead (the answer is model JSON)
// are the sets added to the directory's list and the synced-directory
// settings written to the host database, both under the context mutex: a
// refused or failed save changes neither.
std::string save_model_command(const boost::json::object& input_json);

}  // namespace quillmate::internal
