#pragma once
// Saving: a caller's model document is merged into the model by newer time
// stamp, the changes are written to the local database in one transaction,
// and the answer shows the saved records as the core now holds them.
#include <string>
#include <string_view>
#include <variant>

#include "context/QuillmateContext.h"
#include "db/QuillmateDBConnection.h"
#include "support/QuillmateError.h"

namespace quillmate {

// The model JSON of the saved records, or a plain error text (not JSON) when
// the save was refused or the local database could not be written.
std::string save_model(std::string_view json, bool force);
// The same save (without force), answered briefly: {"saved": {kind: count}}
// with the number of records of each kind the document named, or the same
// plain error text.
std::string save_model_brief(std::string_view json);

namespace internal {

// The model of the document over the context's string pool, or an error
// text. Records without a UUID take the UUID of the current record with the
// same content. Set macros are derived from set descriptions.
std::variant<QuillmateModel, std::string> parse_model_json_string(const QuillmateContext& context,
                                                                  std::string_view json);

// Fills the macros of sets that have none from their descriptions: lines
// "name=value;" (see the definition for the exact rule).
void parse_macros_from_description(string_pool& pool, QuillmateModel& model);

// Merges what the incoming model holds newer; true when anything changed.
// `change`, when given, receives the UUIDs of the rules and sets merged.
bool update_context_from_model(QuillmateContext& context, const QuillmateModel& incoming,
                               QuillmateModelChange* change = nullptr);

// Writes what the local database lacks of the model. Fails when there is no
// local folder or the database cannot be opened or written; the records then
// stay in memory and `local_write_pending` makes the next save write them.
// `changed_rules`, when given, are the only rules merged since the last
// write of this database, which nothing else wrote since: the rules whose
// expansion data the write stores are then looked for among them alone.
QuillmateResult<void> save_context_to_local(QuillmateContext& context,
                                            const QuillmateUUIDSet* changed_rules = nullptr);

// A local database deleted while the core runs is made again, empty, in
// its folder under the same host identity, so that the next write stores the
// whole model anew instead of failing for good. True when it was made, false
// when the file is there; an error when it cannot be made.
QuillmateResult<bool> recreate_missing_local_database(QuillmateContext& context,
                                                      const std::filesystem::path& folder);

// Writes the model's differences from the database's metadata; the
// connection back, or an empty handle when the write failed. The file's time
// is moved on only when something was written.
db_handle save_context_model_update(QuillmateContext& context, const QuillmateModel& model,
                                    db_handle db, const std::filesystem::path& folder);

}  // namespace internal

}  // namespace quillmate
