#include "model/QMMoveCommand.h"

#include "foundation/Logger.h"
#include "model/SetEditorUpdates.h"

QList<AbbreviationPtr> QMMoveCommand::rulesToMove(const QMScriptValue& receivers) {
    QList<AbbreviationPtr> rules;
    const auto take = [&rules](const QMScriptValue& value) {
        auto rule = std::dynamic_pointer_cast<Abbreviation>(value.object());
        // A rule named twice would otherwise be copied twice into the
        // destination while its set deletes it once.
        if (rule && !rules.contains(rule)) {
            rules.append(std::move(rule));
        }
    };
    if (const QMScriptValue::List* values = receivers.list()) {
        for (const QMScriptValue& value : *values) {
            take(value);
        }
    } else {
        take(receivers);
    }
    return rules;
}

AbbreviationSetPtr QMMoveCommand::destinationSet(const QMScriptArguments& arguments) {
    const auto found = arguments.constFind(toLocationKey);
    if (found == arguments.constEnd()) {
        return nullptr;
    }
    const auto* location = std::get_if<QMScriptPositionalSpecifier>(&found.value());
    if (location == nullptr || !location->objectSpecifier) {
        return nullptr;
    }
    // Only a set named by its name: an index or any other way of naming it
    // says nothing certain about which set the script meant.
    const auto* byName =
        dynamic_cast<const QMScriptNameSpecifier*>(location->objectSpecifier.get());
    if (byName == nullptr) {
        Logger::logWithLevel(Logger::Trace, "move: location is not named: %@",
                             location->objectSpecifier->description());
        return nullptr;
    }
    return std::dynamic_pointer_cast<AbbreviationSet>(
        byName->objectsByEvaluatingSpecifier().object());
}

QMScriptValue QMMoveCommand::performDefaultImplementation() {
    Logger::logWithLevel(Logger::Trace, "move: direct parameter: %@",
                         directParameter().description());
    Logger::logWithLevel(Logger::Trace, "move: evaluated receivers: %@",
                         evaluatedReceivers().description());
    QList<AbbreviationPtr> rules = rulesToMove(evaluatedReceivers());
    const AbbreviationSetPtr destination = destinationSet(arguments());
    if (!destination || rules.isEmpty()) {
        Logger::logWithLevel(Logger::Trace, "move: nothing to move (%@ rules, destination %@)",
                             rules.size(),
                             destination ? destination->scriptDescription() : QString());
        return {};
    }
    SetEditorUpdates* controller = SetEditorUpdates::controller();
    if (controller == nullptr) {
        // Without the editor nobody would save the changed sets: the move
        // would last only until the next start.
        Logger::logWithLevel(Logger::Warning,
                             "move: rules not moved to %@, the set editor that saves sets has "
                             "not started",
                             destination->scriptDescription());
        return {};
    }

    for (qsizetype i = rules.size() - 1; i >= 0; --i) {
        if (rules[i]->containingSet() == destination.get()) {
            rules.removeAt(i);
        }
    }
    destination->addCopiesOfAbbreviations(rules);

    QList<AbbreviationSet*> changedSets;
    for (const AbbreviationPtr& rule : rules) {
        AbbreviationSet* source = rule->containingSet();
        if (source != nullptr && !changedSets.contains(source)) {
            changedSets.append(source);
        }
    }
    for (AbbreviationSet* source : changedSets) {
        source->deleteAbbreviations(rules);
    }
    changedSets.append(destination.get());
    Logger::logWithLevel(Logger::Trace, "move: %@ rules to %@ from %@ sets", rules.size(),
                         destination->scriptDescription(), changedSets.size() - 1);
    controller->updateAfterSetModifications(changedSets);
    return {};
}
