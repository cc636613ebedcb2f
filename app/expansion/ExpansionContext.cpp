#include "expansion/ExpansionContext.h"

#include <QCoreApplication>
#include <QTimer>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "expansion/ExpansionServices.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMOptions.h"

const QString ExpansionContext::settingsKey = QStringLiteral("expansionContext");

namespace {

struct ContextState {
    std::optional<QMap<QString, QString>> dictionary;
    LWDefaults* store = nullptr;
    std::optional<QMap<QString, QString>> lastStored;
    bool savePending = false;
    int writes = 0;
    QSet<QString> exported;
    // Drops a write scheduled before a reset.
    std::shared_ptr<int> generation = std::make_shared<int>(0);
};

ContextState& contextState() {
    static ContextState instance;
    return instance;
}

const QString contextCalculatorPrefix = QStringLiteral("calculator_");

}  // namespace

const QStringList& ExpansionContext::temporaryKeys() {
    static const QStringList keys = {
        "bs",            "postProcessing",  "cancelExpansion", "enableSets",      "disableSets",
        "refDate",       "refTime",         "yearDelta",       "monthDelta",      "dayDelta",
        "hourDelta",     "minuteDelta",     "secondDelta",     "dateLanguage",    "timeZone",
        "Quillmate_date", "Quillmate_time", "exp_backspace",   "exp_clipboard",   "exp_restore",
        "exp_next",      "exp_sound",       "delay_event",     "delay_backspace", "delay_direct",
        "delay_paste",   "delay_afterpaste", "delay_move",     "delay_terminator", "delay_next"};
    return keys;
}

const QStringList& ExpansionContext::typedTextKeys() {
    static const QStringList keys = {"Quillmate_matchingText", "Quillmate_precedingText"};
    return keys;
}

bool ExpansionContext::isStoredKey(const QString& key) {
    return !key.startsWith(contextCalculatorPrefix) && !temporaryKeys().contains(key) &&
           !typedTextKeys().contains(key);
}

void ExpansionContext::setStore(LWDefaults* newStore) {
    contextState().store = newStore;
}

LWDefaults& ExpansionContext::store() {
    return contextState().store ? *contextState().store : LWDefaults::userDefaults();
}

void ExpansionContext::resetForTesting() {
    ContextState& s = contextState();
    s.dictionary.reset();
    s.lastStored.reset();
    s.savePending = false;
    s.writes = 0;
    s.exported.clear();
    s.generation = std::make_shared<int>(*s.generation + 1);
}

void ExpansionContext::loadExpansionContext() {
    ContextState& s = contextState();
    if (s.dictionary) {
        return;
    }
    QMap<QString, QString> loaded;
    const QVariant stored = store().objectForKey(settingsKey);
    const QVariantMap map = stored.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (isStoredKey(it.key())) {
            loaded.insert(it.key(), it.value().toString());
        }
    }
    s.lastStored = loaded;
    s.dictionary = std::move(loaded);
}

QMap<QString, QString>& ExpansionContext::dictionary() {
    loadExpansionContext();
    return *contextState().dictionary;
}

void ExpansionContext::setContextObjectForKey(const QString& value, const QString& key) {
    if (key.isEmpty()) {
        return;
    }
    if (value.isNull()) {
        dictionary().remove(key);
    } else {
        dictionary().insert(key, value);
    }
}

void ExpansionContext::removeContextObjectForKey(const QString& key) {
    dictionary().remove(key);
}

QString ExpansionContext::contextObjectForKey(const QString& key) {
    return dictionary().value(key);
}

bool ExpansionContext::containsKey(const QString& key) {
    return dictionary().contains(key);
}

void ExpansionContext::removeContextItem(const QString& key) {
    dictionary().remove(key);
    // Only variables a script run exported are unset: the environment is
    // shared with every thread, and most keys were never exported.
    if (contextState().exported.remove(key)) {
        qunsetenv(key.toUtf8().constData());
    }
}

void ExpansionContext::removeTemporaryContextItems() {
    QMap<QString, QString>& values = dictionary();
    for (const QString& key : temporaryKeys()) {
        if (values.contains(key) || contextState().exported.contains(key)) {
            removeContextItem(key);
        }
    }
}

void ExpansionContext::noteExportedVariable(const QString& name) {
    contextState().exported.insert(name);
}

const QMap<QString, QString>& ExpansionContext::variables(ExpansionCalculator* calculator) {
    QMap<QString, QString>& values = dictionary();
    if (calculator) {
        const ExpansionVariables calculatorValues = calculator->variablesAsStringsDictionary();
        for (auto it = calculatorValues.cbegin(); it != calculatorValues.cend(); ++it) {
            values.insert(it.key(), it.value());
        }
    }
    return values;
}

QMap<QString, QString> ExpansionContext::storedPart() {
    QMap<QString, QString> stored;
    const QMap<QString, QString>& values = dictionary();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (isStoredKey(it.key())) {
            stored.insert(it.key(), it.value());
        }
    }
    return stored;
}

void ExpansionContext::saveExpansionContext(ExpansionCalculator* calculator) {
    removeTemporaryContextItems();
    if (calculator) {
        calculator->setVariablesFromStringDictionary(dictionary());
    }
    ContextState& s = contextState();
    if (s.lastStored && *s.lastStored == storedPart()) {
        return;
    }
    if (s.savePending) {
        return;
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        s.savePending = true;
        flushPendingSave();
        return;
    }
    s.savePending = true;
    static bool flushAtQuit = false;
    if (!flushAtQuit) {
        // A change still waiting when the application quits is written then.
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] { flushPendingSave(); });
        flushAtQuit = true;
    }
    std::weak_ptr<int> generation = s.generation;
    QTimer::singleShot(0, application, [generation] {
        if (!generation.expired()) {
            flushPendingSave();
        }
    });
}

void ExpansionContext::flushPendingSave() {
    ContextState& s = contextState();
    if (!s.savePending) {
        return;
    }
    s.savePending = false;
    QMap<QString, QString> stored = storedPart();
    if (s.lastStored && *s.lastStored == stored) {
        return;
    }
    QVariantMap map;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        map.insert(it.key(), it.value());
    }
    store().setObjectForKey(map, settingsKey);
    ++s.writes;
    Logger::logWithLevel(Logger::Trace, "expansion context stored: %d keys",
                         static_cast<int>(stored.size()));
    s.lastStored = std::move(stored);
}

bool ExpansionContext::hasPendingSave() {
    return contextState().savePending;
}

int ExpansionContext::writeCount() {
    return contextState().writes;
}

QString ExpansionContext::describeForLog(const QMap<QString, QString>& values) {
    const bool withValues = QMOptions::hasOption(QMOptions::logExpansion);
    QStringList parts;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (withValues) {
            parts.append(it.key() + QStringLiteral("=") + it.value());
        } else {
            parts.append(it.key() + QStringLiteral("(") + QString::number(it.value().size()) +
                         QStringLiteral(")"));
        }
    }
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}
