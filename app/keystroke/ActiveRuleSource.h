#pragma once
// What the matcher needs of the set list: the sets in their order without
// header rows, which of them are active for an application, and overlap
// statuses brought up to date before a set's rules are taken. The set list
// fills this; tests use a list of real sets.
#include <QList>
#include <QString>

class AbbreviationSet;

namespace keystroke {

class ActiveRuleSource {
  public:
    virtual ~ActiveRuleSource() = default;
    // Every set, in the set order, without header rows.
    virtual QList<AbbreviationSet*> setsWithoutHeaders() const = 0;
    // The sets active for an application name (the sets assigned to no
    // particular application when the name is empty or unknown).
    virtual QList<AbbreviationSet*> activeSetsForApplication(const QString& applicationName) const = 0;
    // Brings the overlap statuses of the set's rules up to date completely.
    virtual void updateOverlaps(AbbreviationSet& /*set*/) {}
    // Totals, for reserving the candidate lists.
    virtual qsizetype ruleCountHint() const { return 0; }
};

}  // namespace keystroke
