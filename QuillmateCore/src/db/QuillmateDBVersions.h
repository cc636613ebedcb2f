#pragma once
// Choosing which stored versions a loader reads. Record tables are
// append-only: one row per version, the current version of a record being
// its row with the greatest timestamp. A loader reads either the current
// version of every record or exactly the versions that the caller's model
// lacks, named by a (uuid, timestamp) list.
#include <algorithm>
#include <string>
#include <string_view>

#include "db/QuillmateDBLiterals.h"
#include "model/QuillmateRecords.h"
#include "support/DateTime.h"

namespace quillmate {

// Drops every entry whose record the map already holds with the same or a
// later time stamp (ties count as known); the others keep their order.
template <typename RecordMap>
void remove_outdated_meta_data(QuillmateVector<QuillmateMetaData>& entries,
                               const RecordMap& records) {
    const auto known = [&records](const QuillmateMetaData& entry) {
        const auto found = records.find(entry.uuid);
        return found != records.end() && found->second.timestamp >= entry.timestamp;
    };
    entries.erase(std::remove_if(entries.begin(), entries.end(), known), entries.end());
}

namespace internal {

// " WHERE rowid IN (SELECT rowid FROM <table> GROUP BY uuid HAVING
// max(timestamp) = timestamp)": per UUID the row holding the greatest time
// stamp (SQLite takes the bare rowid of an aggregate with max() from that row).
std::string current_version_filter(std::string_view table);

// Prefix, separator and suffix of the metadata list appended to a selection.
inline constexpr std::string_view uuid_timestamp_list_prefix = " WHERE (uuid, timestamp) IN (";
inline constexpr std::string_view uuid_timestamp_list_separator = ",";
inline constexpr std::string_view uuid_timestamp_list_suffix = ");";

// prefix, then "(X'<uuid>',<milliseconds>)" per entry joined by separator,
// then suffix.
template <typename Range, typename Entry, typename UuidMember, typename TimeMember>
std::string to_uuid_timestamp_list(const Range& entries, UuidMember Entry::*uuid_member,
                                   TimeMember Entry::*time_member, std::string_view prefix,
                                   std::string_view suffix, std::string_view separator) {
    std::string text;
    text.reserve(prefix.size() + suffix.size() +
                 static_cast<std::size_t>(std::size(entries)) * (separator.size() + 64));
    text.append(prefix);
    for (const Entry& entry : entries) {
        if (text.size() > prefix.size()) {
            text.append(separator);
        }
        text.push_back('(');
        text.append(sqlite_to_blob_literal(entry.*uuid_member));
        text.push_back(',');
        text.append(to_epoch_millis_str(entry.*time_member));
        text.push_back(')');
    }
    text.append(suffix);
    return text;
}

// The list of the entries' (uuid, timestamp) pairs with the standard prefix,
// separator and suffix.
inline std::string to_uuid_timestamp_list(const QuillmateVector<QuillmateMetaData>& entries) {
    return to_uuid_timestamp_list(entries, &QuillmateMetaData::uuid, &QuillmateMetaData::timestamp,
                                  uuid_timestamp_list_prefix, uuid_timestamp_list_suffix,
                                  uuid_timestamp_list_separator);
}

}  // namespace internal

}  // namespace quillmate
