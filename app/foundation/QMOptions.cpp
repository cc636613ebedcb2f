#include "foundation/QMOptions.h"

#include <QMutex>

#include "foundation/Logger.h"
#include "foundation/QMHooks.h"

namespace {

struct OptionState {
    QMutex mutex;
    QMOptions::ExtraSetLookup lookup;
    bool lookedUp = false;
    std::shared_ptr<QMOptionSet> set;
};

OptionState& optionState() {
    static OptionState s;
    return s;
}

std::shared_ptr<QMOptionSet> extraSet() {
    OptionState& s = optionState();
    QMutexLocker lock(&s.mutex);
    if (!s.lookedUp) {
        // Only a lookup that could ask the model counts: before the model
        // installs its lookup there is nothing to remember.
        if (!s.lookup) {
            QMHooks::reportMissingUse(QMHooks::Hook::OptionsLookup);
            return nullptr;
        }
        s.lookedUp = true;
        s.set = s.lookup();
        Logger::logWithLevel(Logger::Trace, "option set %@", s.set ? "found" : "missing");
    }
    return s.set;
}

}  // namespace

const QString QMOptions::monitorKeys = QStringLiteral(" monitor keys");
const QString QMOptions::speakKeyboard = QStringLiteral(" speak keyboard");
const QString QMOptions::recording = QStringLiteral(" recording");
const QString QMOptions::backspace = QStringLiteral(" backspace");
const QString QMOptions::logExpansion = QStringLiteral(" log expansion");
const QString QMOptions::logSets = QStringLiteral(" log sets");
const QString QMOptions::logCollectingTime = QStringLiteral(" log collecting time");
const QString QMOptions::logSearchTime = QStringLiteral(" log search time");
const QString QMOptions::allLanguages = QStringLiteral(" all languages");
const QString QMOptions::saveCompact = QStringLiteral(" save compact");
const QString QMOptions::debugMenu = QStringLiteral(" debug menu");
const QString QMOptions::dragText = QStringLiteral(" drag text");
const QString QMOptions::editSetOptions = QStringLiteral(" edit set options");
const QString QMOptions::importFolder = QStringLiteral(" import.folder");
const QString QMOptions::versionCheckTest = QStringLiteral(" vcktest");
const QString QMOptions::monthIsMinute = QStringLiteral(" month=minute");
const QString QMOptions::advancedStatistics = QStringLiteral(" advanced statistics");

void QMOptions::setExtraSetLookup(ExtraSetLookup lookup) {
    OptionState& s = optionState();
    QMutexLocker lock(&s.mutex);
    QMHooks::setInstalled(QMHooks::Hook::OptionsLookup, bool(lookup));
    s.lookup = std::move(lookup);
    s.lookedUp = false;
    s.set.reset();
}

void QMOptions::forgetExtraSet() {
    OptionState& s = optionState();
    QMutexLocker lock(&s.mutex);
    s.lookedUp = false;
    s.set.reset();
}

std::optional<QString> QMOptions::optionForKey(const QString& key) {
    const auto set = extraSet();
    if (!set || !set->setIsEnabled()) {
        return std::nullopt;
    }
    for (const QMOptionSet::Rule& rule : set->list()) {
        if (rule.abbreviation == key) {
            return rule.expansionString;
        }
    }
    return std::nullopt;
}

bool QMOptions::hasOption(const QString& key) {
    const auto value = optionForKey(key);
    return value && value->startsWith(u'1');
}
