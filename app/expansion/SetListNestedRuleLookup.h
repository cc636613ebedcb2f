#pragma once
// The rules that nested expansions name, found in the set list the way the
// matcher finds typed abbreviations: first the literal rules of the enabled
// sets whose abbreviation ends the name (the longest match, the earlier rule
// on equal length), then the first regular-expression rule of the enabled
// sets whose pattern matches the name, with its capture groups. Every answer
// goes through the trust gate, so that a rule of a set the user has not
// allowed comes back untrusted.
//
// The search walks the rules of the list (no index of its own): nested
// names are few per expansion, and the list changes under the editor.
#include <QList>

#include <functional>

#include "expansion/NestedExpansions.h"

class AbbreviationSet;
class SetStorage;

class SetListNestedRuleLookup final : public NestedRuleLookup {
  public:
    // Answers through the current set list (SetStorage::shared()) when none is given.
    explicit SetListNestedRuleLookup(SetStorage* storage = nullptr) : storage_(storage) {}

    std::optional<NestedRuleMatch> findNestedRule(const QString& name) override;

    // The sets to search while no set list runs yet (the start gives the
    // typing road the rules the core read before it makes the set list);
    // empty: none.
    static void setSetsBeforeTheList(std::function<QList<AbbreviationSet*>()> sets);

  private:
    SetStorage* storage() const;

    SetStorage* storage_;
};

// Puts the set list behind the expansion processor: its set questions and
// the nested expansions answered from the current set list; the processor's
// other services stay as they are. The application calls it once at start,
// after the set list is running.
void installSetListExpansionServices();
