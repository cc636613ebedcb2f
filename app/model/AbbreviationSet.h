#pragma once
// The set object: an ordered list of rules with the set's options. The set
// owns its rules (shared, so that a command that handles a rule keeps it
// alive while the set drops it).
#include <QList>
#include <QString>

#include <memory>

#include "foundation/scripting/QMScriptCommand.h"
#include "model/Abbreviation.h"

class AbbreviationSet : public QMScriptable {
  public:
    // The name shown to the user.
    virtual QString visibleName() const = 0;
    // The option "enabled"; true when it is absent or not a truth value.
    virtual bool setIsEnabled() const = 0;
    // The rules in their order.
    virtual QList<AbbreviationPtr> list() const = 0;
    // Adds a copy of each rule, in the given order; in each copy the common
    // prefix and suffix of the rule's own set give way to this set's.
    virtual void addCopiesOfAbbreviations(const QList<AbbreviationPtr>& rules) = 0;
    // Removes those of the rules that this set holds (rules of other sets are
    // ignored) and answers how many it removed.
    virtual qsizetype deleteAbbreviations(const QList<AbbreviationPtr>& rules) = 0;

    QString scriptDescription() const override {
        return QStringLiteral("set \"%1\"").arg(visibleName());
    }
};

using AbbreviationSetPtr = std::shared_ptr<AbbreviationSet>;
