#include "model/setlist/DoubleCapsSet.h"

#include <QStringList>
#include <QUuid>

#include "foundation/Logger.h"
#include "model/Abbreviation.h"
#include "model/storage/QMCore.h"

namespace DoubleCapsSet {

const QString name = QStringLiteral("DOuble CAps");

namespace {

// Words a quick typist often starts with two capitals.
const QStringList& correctedWords() {
    static const QStringList words = {
        "The",      "This",    "That",      "There",    "These",   "Those",   "Then",
        "They",     "Their",   "Them",      "Thanks",   "Thank",   "Though",  "Through",
        "What",     "When",    "Where",     "Which",    "While",   "Who",     "Why",
        "With",     "Would",   "Will",      "Was",      "Were",    "Have",    "Has",
        "Had",      "How",     "However",   "And",      "But",     "For",     "From",
        "Not",      "Now",     "Our",       "Please",   "Regards", "Hello",   "Dear",
        "Best",     "Just",    "Also",      "Again",    "Are",     "Can",     "Could",
        "Should",   "Some",    "Since",     "She",      "Yes",     "You",     "Your",
        "Into",     "Monday",  "Tuesday",   "Wednesday", "Thursday", "Friday", "Saturday",
        "Sunday",   "Double",  "Caps"};
    return words;
}

}  // namespace

AbbreviationSetPtr make() {
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(name);
    set->setContainsCorrections(true);
    set->setSetIsEnabled(true);
    for (const QString& word : correctedWords()) {
        // "The" is typed as "THe": the second letter in capitals as well.
        const QString typed = word.left(2).toUpper() + word.mid(2);
        AbbreviationPtr rule = Abbreviation::create();
        rule->setAbbreviation(typed);
        rule->setExpansionWithSavingBlob(word, false);
        rule->setExpansionMimeType(QStringLiteral("text/plain"));
        rule->setCaseMeaning(Abbreviation::CaseMatch);
        rule->setWholeWord(true);
        rule->setMustSave(true);
        set->addAbbreviation(rule);
    }
    return set;
}

bool installInCore() {
    const AbbreviationSetPtr set = make();
    set->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    for (const AbbreviationPtr& rule : set->list()) {
        rule->setContainingSet(set.get());
    }
    const QMCore::SaveResult saved = QMCore::saveChangedSet(*set);
    if (!saved.stored) {
        Logger::logWithLevel(Logger::Warning, "the set %@ could not be installed: %@", name, saved.failure);
        return false;
    }
    QMCore::updateCore();
    return true;
}

}  // namespace DoubleCapsSet
