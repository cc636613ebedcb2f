#pragma once
// The widget-free side of the rule details pane: the status line of a rule,
// the state of the case and whole-word pop-ups, and the changes that showing
// a rule may make to it. Showing a rule changes it only where a value really
// differs and its set allows editing, so browsing a subscribed set (or any
// set) marks nothing to be saved.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class Abbreviation;
class AbbreviationSet;

namespace editor {

// What the status line needs to know of a rule.
struct StatusFacts {
    bool hasRule = true;
    int status = 0;
    bool regularExpression = false;
    QString regularExpressionError;
    // Status 100: the rule of the same set it conflicts with. Status 0: the
    // rule of the same set it keeps from firing, when there is one (the
    // conflict is told on both of its rules).
    QString conflictDisplay;
    QString conflictDescriptorLine;
    // Status 200: the rule of an earlier set that wins, and the earlier sets.
    QString lastConflictDisplay;
    QStringList earlierSetNames;
};

StatusFacts statusFactsFor(const Abbreviation* rule);
QString statusMessage(const StatusFacts& facts);
// The list "A", "B" and "C" without its outer quotes (the message adds them).
QString joinedSetNames(const QStringList& names);

// The case pop-up (tags 0 match, 1 ignore, 2 apply).
struct CaseFacts {
    int caseValue = 1;  // the rule's case meaning, or the set's default for a new rule
    bool regularExpression = false;
    int letterCount = 0;              // letters of the abbreviation field's text
    bool canApplyCase = true;         // canApplyCaseWithAbbreviation of that text
};

struct CasePopUpState {
    bool enabled = false;
    int selectedTag = 0;        // -1: the empty title (mixed values)
    bool itemEnabled[3] = {false, true, false};
    bool checked[3] = {false, false, false};
    bool mixed[3] = {false, false, false};
    // The case value the rule should have (single rule only).
    std::optional<int> ruleCaseValue;
};

// One rule, several rules (their case values) or none; `setDefaultTag` is the
// selected set's default case; `editable` is false for a set that does not
// allow editing.
CasePopUpState casePopUpForRule(const CaseFacts& facts, int setDefaultTag, bool editable);
CasePopUpState casePopUpForRules(const QList<int>& caseValues, bool editable);
CasePopUpState casePopUpForNoRule();

// The whole-word pop-up of one rule.
struct WholeWordState {
    bool enabled = false;
    int selectedTag = 0;
    std::optional<bool> ruleWholeWord;  // the flag the rule should have
};
// `applicable`: the abbreviation ends in a word character, or the rule is a
// regular expression.
WholeWordState wholeWordForShownRule(bool applicable, bool newItemEditing, int setDefault,
                                     bool ruleFlag, bool editable);
// Whether the last character of the text is a word character.
bool wholeWordApplicable(const QString& text);

// The date-language pop-up: the available languages in order, and the one
// a rule uses (`active`) selected. A rule whose expansion names weekdays or
// months (`needsDefined`) keeps its language even when it is not available:
// it is appended and selected. An active language not in the list (and not
// needed) selects the first item.
struct LanguagePopUpState {
    QStringList codes;
    int selectedIndex = 0;
};
LanguagePopUpState languagePopUp(const QStringList& available, const QString& active,
                                 bool needsDefined);

// Shows a rule: fills the case and whole-word states and applies to the rule
// the values they call for, each only when it differs from the rule's and the
// rule's set allows editing. `fieldText` is the abbreviation field's text
// (visible spaces turned back). Answers whether the rule was changed.
struct ShownRuleState {
    CasePopUpState casePopUp;
    WholeWordState wholeWord;
    bool changedRule = false;
};
ShownRuleState showRule(Abbreviation& rule, const QString& fieldText, bool newItemEditing);

}  // namespace editor
