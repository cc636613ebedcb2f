#pragma once
// The scripting command that moves rules into another set: "move rule 3 of
// set \"Drafts\" to end of set \"Work\"". The rules are copied into the
// destination (the destination's common prefix and suffix take the place of
// the source set's) and deleted from their own sets; the set editor then
// saves every set involved. Like every scripting command it reports no errors
// to the script: receivers that are no rules, or a location that names no set
// by its name, leave everything as it was.
#include <QList>

#include "foundation/scripting/QMScriptCommand.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"

class QMMoveCommand : public QMScriptCommand {
  public:
    // The argument that holds where the rules go.
    static inline const QString toLocationKey = QStringLiteral("ToLocation");

    // Moves the rules; always answers nothing.
    QMScriptValue performDefaultImplementation() override;

    // The rules among the receivers: one rule, or the rules of a list in their
    // order (each rule once); anything else gives none.
    static QList<AbbreviationPtr> rulesToMove(const QMScriptValue& receivers);
    // The set that the location names by its name, or nullptr.
    static AbbreviationSetPtr destinationSet(const QMScriptArguments& arguments);
};
