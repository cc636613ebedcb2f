#pragma once
// The script commands that act with one rule rather than change it:
// "expandRule" {set, rule} types the rule's expansion into the front
// application as if its abbreviation had been typed (nothing typed is
// removed, no terminator follows), and "getFormattedExpansion" {set, rule}
// answers the rule's expansion as formatted text: {"text", "html"} (a plain
// rule's text without attributes, a picture rule's object character).
//
// Expanding needs the keystroke road, which lives elsewhere: it installs
// the expander while it runs. Main thread only.
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

#include "model/AbbreviationSet.h"

namespace RuleScripting {

// Expands the rule in the front application; false when expansion is not
// possible now.
using RuleExpander = std::function<bool(const AbbreviationPtr& rule)>;
void setRuleExpander(RuleExpander expander);
bool hasRuleExpander();

// Whether the command is one of these.
bool handlesCommand(const QString& command);
// Runs one of them with the rule of the set it names (already found).
QJsonObject handleRuleCommand(const QString& command, const AbbreviationPtr& rule);

}  // namespace RuleScripting
