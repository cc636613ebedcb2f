#pragma once
// Expansion data and blobs on the process-wide core context: a rule's
// expansion bytes, type, digest and size, content-addressed blobs of the
// local host database, and replacing a rule's expansion by formatted text.
//
// Errors come back as errors, never in place of data, so a caller cannot
// take an error text for an expansion. An unknown rule is no error: its data
// and type are empty and its size is 0.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/Digest.h"
#include "support/QuillmateError.h"
#include "support/TimeStamp.h"

namespace quillmate {

// The rule's uncompressed expansion bytes.
QuillmateResult<std::string> get_expansion_data(std::string_view rule_uuid_text);

// The MIME type text of the rule's expansion ("text/plain", ...).
QuillmateResult<std::string> get_expansion_type(std::string_view rule_uuid_text);

// The rule's expansion digest; none before initialisation, for a malformed
// UUID or an unknown rule.
std::optional<Digest> get_expansion_sha(std::string_view rule_uuid_text);

// The uncompressed size of the rule's expansion, never counting a NUL; 0
// before initialisation, for a malformed UUID or an unknown rule.
std::uint64_t get_expansion_data_size(std::string_view rule_uuid_text);

// The blob's recorded uncompressed size; 0 when it is not found.
std::uint64_t get_blob_data_size(const Digest& sha);

// The blob's bytes, checked against the digest.
QuillmateResult<std::string> get_blob_data(const Digest& sha);

// The same in two halves, for a caller that holds the export lock only for
// the first (a stored blob's read needs no model, and on a damaged file it
// can take a good part of a second that nobody else should wait for): what
// the model holds, or the folder whose database is then read (the second
// half, which reads the file alone).
struct blob_lookup {
    std::optional<QuillmateResult<std::string>> answer;
    std::filesystem::path folder;
};
blob_lookup look_up_blob_data(const Digest& sha);
QuillmateResult<std::string> read_blob_data(const std::filesystem::path& folder, const Digest& sha);
struct blob_size_lookup {
    std::optional<std::uint64_t> answer;
    std::filesystem::path folder;
};
blob_size_lookup look_up_blob_data_size(const Digest& sha);
std::uint64_t read_blob_data_size(const std::filesystem::path& folder, const Digest& sha);

// Stores the bytes as a blob of the local database; their digest, or none
// when refused (not initialised, demo mode) or failed.
std::optional<Digest> save_blob_data(std::string_view bytes, TimeStamp timestamp);

// Makes the RTF bytes the rule's expansion, saves the model to the local
// database under the context mutex (restoring it exactly when that fails)
// and then runs the forced model update. True when saved.
bool set_rule_formatted_expansion(std::string_view rule_uuid_text, std::string_view rtf);

}  // namespace quillmate
