#pragma once
// The rule object: one abbreviation with its expansion, held by its set.
// Scripts address rules as objects; commands recognise them among their
// receivers by this class. The operations are virtual so that tests can
// stand in for rules and sets.
#include <QString>

#include <memory>

#include "foundation/scripting/QMScriptCommand.h"

class AbbreviationSet;

class Abbreviation : public QMScriptable {
  public:
    // The abbreviation as typed (the pattern in a regular-expression set).
    virtual QString abbreviation() const = 0;
    // The plain expansion text; empty when the rule has none.
    virtual QString expansionString() const = 0;
    // The set that holds the rule, or nullptr for a rule of no set. A back
    // reference: the set owns its rules, never the other way round.
    virtual AbbreviationSet* containingSet() const = 0;

    QString scriptDescription() const override {
        return QStringLiteral("rule \"%1\"").arg(abbreviation());
    }
};

using AbbreviationPtr = std::shared_ptr<Abbreviation>;
