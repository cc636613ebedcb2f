#include "model/setlist/DoubleCapsSet.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include "foundation/Logger.h"
#include "model/Abbreviation.h"
#include "model/storage/QMCore.h"

namespace DoubleCapsSet {

const QString name = QStringLiteral("DOuble CAps");
const QString setUuid = QStringLiteral("5e7d0a4c-2f3b-4c1a-9d6e-0b1c2d3e4f60");

namespace {

// Every home installs the same set: two profiles on one synced folder then
// hold one set with one copy of each rule instead of two of everything. The
// date is older than any edit, so that a user's change wins a merge.
QDateTime installedTimestamp() {
    return QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QString ruleUuid(const QString& typed) {
    return QUuid::createUuidV5(QUuid::fromString(setUuid), typed).toString(QUuid::WithoutBraces);
}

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
    set->setUuid(setUuid);
    set->setVisibleName(name);
    set->setContainsCorrections(true);
    set->setSetIsEnabled(true);
    set->setRank(2);
    for (const QString& word : correctedWords()) {
        // "The" is typed as "THe": the second letter in capitals as well.
        const QString typed = word.left(2).toUpper() + word.mid(2);
        AbbreviationPtr rule = Abbreviation::create();
        rule->setAbbreviation(typed);
        rule->setExpansionWithSavingBlob(word, false);
        rule->setExpansionMimeType(QStringLiteral("text/plain"));
        rule->setCaseMeaning(Abbreviation::CaseMatch);
        rule->setWholeWord(true);
        rule->setUuid(ruleUuid(typed));
        // Marked for saving first: the mark stamps the rule with the present
        // time, which would make this copy newer than the user's edits of it
        // on every home that shares a synced folder.
        rule->setMustSave(true);
        rule->setTimestamp(installedTimestamp());
        rule->setBaseTimestamp(installedTimestamp());
        set->addAbbreviation(rule);
    }
    // Last, after every setter that may stamp the set.
    set->setTimestamp(installedTimestamp());
    set->setBaseTimestamp(installedTimestamp());
    return set;
}

bool installInCore() {
    const AbbreviationSetPtr set = make();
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
