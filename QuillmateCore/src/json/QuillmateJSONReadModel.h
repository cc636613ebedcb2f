#pragma once
// Reading model JSON into a QuillmateModel. The readers are lenient where
// the verifier is strict: absent keys take defaults, a record that arrives
// without a UUID takes the UUID of the current record with the same content
// (finger print) or a new one, and a record that cannot be converted is
// dropped with a logged error instead of failing the document. Records are
// stored by the newer-time-stamp rule; one that is not newer than the
// version already read is logged as outdated. Only a document whose top
// level cannot be read yields no model.
//
// Expansions are compressed while the document is read and stored once per
// distinct content, under the SHA-256 digest of the content.
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "model/QuillmateModelFingerPrints.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateError.h"

namespace quillmate {

// The model the document describes, its texts in `pool` (a new pool when
// null). A document that cannot be read is an invalid_argument error with
// the reason, also logged.
QuillmateResult<QuillmateModel> model_from_json_value(const boost::json::value& document,
                                                      std::shared_ptr<string_pool> pool,
                                                      QuillmateFingerPrintMap& finger_prints);

// Parses the text with the common options into a transient arena and reads
// it; a parse error is logged and returned as for model_from_json_value.
QuillmateResult<QuillmateModel> model_from_json_string(std::string_view text,
                                                       std::shared_ptr<string_pool> pool,
                                                       QuillmateFingerPrintMap& finger_prints);

std::optional<QuillmateHost> host_from_json_value(const boost::json::value& value,
                                                  string_pool& pool,
                                                  QuillmateFingerPrintMap& finger_prints);

// The host document the application sends for the local host.
std::optional<QuillmateHost> host_from_json_string(const std::string_view& text, string_pool& pool,
                                                   QuillmateFingerPrintMap& finger_prints);

std::optional<QuillmateSet> set_from_json_value(const boost::json::value& value, string_pool& pool,
                                                QuillmateFingerPrintMap& finger_prints);

// `set` is the set the rule is nested in (already read, its UUID final), or
// null for a rule of the top-level `rules` array. The rule's expansion data
// is added to `expansions` unless an entry for its digest is there already.
// Expansion text that cannot be decoded drops the rule: storing it as empty
// content would lose the user's expansion.
std::optional<QuillmateRule> rule_from_json_value(const boost::json::value& value,
                                                  string_pool& pool,
                                                  QuillmateFingerPrintMap& finger_prints,
                                                  QuillmateSHAMap<QuillmateExpansion>& expansions,
                                                  const QuillmateSet* set);

}  // namespace quillmate
