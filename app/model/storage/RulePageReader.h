#pragma once
// A page of rule records as the core lists a set's rules, read from its text
// straight into rule objects: a large base's pages are read at its start,
// and a JSON document per page with an object per record costs as much as
// making the rules.
#include <QList>

#include <optional>
#include <string_view>

#include "model/Abbreviation.h"

class AbbreviationSet;

namespace RulePageReader {

// The page's rules, each made as RuleJSON::fromJSONDictionary makes it from
// the record's object (an element that is no object as from an empty one).
// None when the text holds anything this reader leaves to the general JSON
// parser: text that is no JSON array, or is not plain enough for a quick
// reading (a member twice in one record, a member name with escapes, bytes
// that are no well-formed UTF-8, lone surrogates, numbers out of range, deep
// nesting). The caller then reads the page with the general parser, which
// gives the same rules or refuses the page.
std::optional<QList<AbbreviationPtr>> readRules(std::string_view text, AbbreviationSet* set);

}  // namespace RulePageReader
