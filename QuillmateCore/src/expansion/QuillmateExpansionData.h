#pragma once
// Access to expansion data: a rule's expansion bytes, content-addressed
// blobs by digest (the model's loaded copies first, then the local host
// database), and replacing a rule's expansion by formatted text (RTF).
//
// The core context passes its model and the folder of its local host
// database; it checks the initialised and demo flags, holds its mutex around
// set_rule_formatted_expansion and runs the forced model update after it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/QuillmateRecords.h"
#include "support/Digest.h"
#include "support/QuillmateError.h"

namespace quillmate {

// The rule's uncompressed expansion. The empty text for an unknown rule;
// an error (never data) for a malformed UUID or unreadable data.
QuillmateResult<std::string> get_expansion_data(const QuillmateModel& model,
                                                std::string_view rule_uuid_text);

// The blob's bytes, from the model or the local database, checked against
// the digest: stored bytes that do not hash to it are an error.
QuillmateResult<std::string> get_blob_data(const QuillmateModel& model,
                                           const std::filesystem::path& local_database_dir,
                                           const Digest& sha);

// The recorded uncompressed size; 0 when the blob is not found.
std::uint64_t get_blob_data_size(const QuillmateModel& model,
                                 const std::filesystem::path& local_database_dir,
                                 const Digest& sha);

// The two halves of each of the above: what the model holds (none when it
// does not hold the blob), and the read of the local database alone, which
// needs no model (a caller may make it without the lock that guards the
// model: on a damaged file one such read can take a good part of a second).
std::optional<QuillmateResult<std::string>> cached_blob_data(const QuillmateModel& model,
                                                             const Digest& sha);
QuillmateResult<std::string> read_stored_blob_data(const std::filesystem::path& local_database_dir,
                                                   const Digest& sha);
std::optional<std::uint64_t> cached_blob_data_size(const QuillmateModel& model, const Digest& sha);
std::uint64_t read_stored_blob_data_size(const std::filesystem::path& local_database_dir,
                                         const Digest& sha);

// The uncompressed size of the rule's expansion: the model's copy first, then
// the local database's record, then the data in the database the rule came
// from (a rule of another host's synced folder keeps its data there, and
// get_expansion_data reads it from there too). 0 when none has it.
std::uint64_t get_expansion_data_size(const QuillmateModel& model,
                                      const std::filesystem::path& local_database_dir,
                                      const QuillmateRule& rule);

// Stores the bytes under their digest (nothing is written when the model or
// the database already holds it).
std::optional<Digest> save_blob_data(const QuillmateModel& model,
                                     const std::filesystem::path& local_database_dir,
                                     std::string_view bytes, TimeStamp timestamp);

// Makes the RTF bytes the rule's expansion ("text/rtf", time stamp now) and
// saves through `save_to_local`; when the save fails or anything throws the
// model is restored exactly. True when saved.
bool set_rule_formatted_expansion(QuillmateModel& model, std::string_view rule_uuid_text,
                                  std::string_view rtf, const std::function<bool()>& save_to_local,
                                  TimeStamp now);

}  // namespace quillmate
