#pragma once
// Sets and rules as objects for scripts and for other programs of this user,
// which reach them as JSON commands over the per-user local socket (see
// QMURLServer's "script" requests).
//
// A request is one JSON object {"command": name, ...}; the answer is
// {"ok": true, ...} or {"ok": false, "error": text}. Sets are named by their
// external ID ("set"), rules by their scripting identifier "rule-<UUID>"
// ("rule"), which is only compared with the rules of that set.
//
// Subscribed sets are replaced by the publisher's next edition, so changes of
// their rules, name, purpose, prefix, suffix and sound are refused with an
// error; switching such a set on or off stays the user's own choice.
//
// Commands: "listSets"; "getSet" {set} (properties, rules and the rule
// table); "setSetProperty" {set, property, value} with the properties
// "name", "enabled", "purpose" ("pExp"/"pCor"), "prefix", "suffix", "sound";
// "addSet" {name, ruleType ("tAbb"/"tRex")}; "addRule" {set, abbreviation,
// expansion, comment?, wholeWord?, caseOption?}; "removeRule" {set, rule};
// "setRuleProperty" {set, rule, property, value} with "abbreviation",
// "expansion", "comment", "wholeWord", "caseOption" ("cAff", "cIgn",
// "cKep"), "expansionType" ("ptEx", "htEx", "ftEx", "pxEx"); "expandRule" and
// "getFormattedExpansion" {set, rule} (RuleScripting); "allowScripts" {set,
// allowed?} lets a set that was imported, subscribed to or synced from
// another host run its scripts (or no longer). Set summaries say whether a
// set's scripts run ("scriptsAllowed"). Other homes add commands of their own (the variables:
// "listVariables", "setVariable", "deleteVariable"). Main thread only, except
// the listing of a set's rules for "getSet", which reads them beside it as
// the set editor's filter does.
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>

#include "model/AbbreviationSet.h"

class SetStorage;

namespace SetScripting {

// The set editor's answers to changes made by scripts; missing ones are skipped.
struct EditorHooks {
    // A set the script made: the editor lists it at once, under its header,
    // without starting to edit its name.
    std::function<void(AbbreviationSet& set)> setAdded;
    std::function<void(AbbreviationSet& set)> prefixOrSuffixChanged;
    std::function<void(Abbreviation& rule, AbbreviationSet& set)> ruleAdded;
    std::function<void(Abbreviation& rule)> ruleChanged;
};
void setEditorHooks(EditorHooks hooks);
// Whether the set editor installed its answers.
bool hasEditorHooks();

// "rule-" and the rule's UUID: the same for the rule across reloads.
QString ruleIdentifier(const Abbreviation& rule);
// The rule of this set with the identifier; nullptr for anything else.
AbbreviationPtr ruleWithIdentifier(const AbbreviationSet& set, const QString& identifier);
// One line per rule: the abbreviation as shown, a tab, the identifier, a
// tab, the one-line expansion description.
QString ruleTable(const AbbreviationSet& set);
QString ruleTableOf(const QList<AbbreviationPtr>& rules);

// Answers of commands.
QJsonObject failure(const QString& why);
QJsonObject success(QJsonObject fields = {});

// A command of another home (one that may not be reached from here).
using Command = std::function<QJsonObject(const QJsonObject& request)>;
void registerCommand(const QString& name, Command command);

// Runs one request against the set list.
QJsonObject handleCommand(const QJsonObject& request, SetStorage& storage);
// The socket's entry: parses the request text and answers one line of JSON.
QByteArray handleRequestText(const QByteArray& text, SetStorage* storage);
// The socket's entry for answers made beside the event loop: "getSet" of a
// set there is, whose rules (and the expansions they still have to read)
// are listed on a thread of their own; `reply` has the line on the main
// thread. False: handleRequestText answers at once.
bool handleRequestLater(const QByteArray& text, SetStorage* storage,
                        const std::function<void(const QByteArray& answer)>& reply);

}  // namespace SetScripting
