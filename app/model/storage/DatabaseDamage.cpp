#include "model/storage/DatabaseDamage.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>

#include <quillmate/QuillmateCoreWrapper.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "foundation/Logger.h"

namespace DatabaseDamage {

namespace {

struct State {
    std::mutex mutex;
    // What was told, each as the file and the kinds of damage told of it:
    // a file is told again only when a new kind of damage is found in it.
    QStringList told;
    QString unreadRecordsFile;
    bool refusedSaveTold = false;
    // The start check's verdict was asked for, and taken (until a restore
    // starts over).
    bool startVerdictAsked = false;
    bool startVerdictTaken = false;
    std::condition_variable startVerdictSignal;
    std::function<void(const QString&)> reporter;
    std::function<void(const QString&)> restoreOfferer;
};

State& state() {
    static auto* held = new State();
    return *held;
}

constexpr QChar toldSeparator = QChar(0x1F);

QString toldKey(const Damage& damage) {
    QString kinds;
    if (damage.records > 0) {
        kinds += QLatin1Char('r');
    }
    if (damage.values > 0) {
        kinds += QLatin1Char('v');
    }
    if (!damage.rebuiltSetAside.isEmpty()) {
        kinds += QLatin1Char('b');
    }
    if (!damage.unreadable.isEmpty()) {
        kinds += QLatin1Char('u');
    }
    return damage.path + toldSeparator + kinds;
}

void deliver(const QString& text, bool offerRestore = false) {
    Logger::logWithLevel(Logger::Error, "database damage: %@", text);
    std::function<void(const QString&)> reporter;
    {
        const std::lock_guard lock(state().mutex);
        reporter = offerRestore && state().restoreOfferer ? state().restoreOfferer
                                                          : state().reporter;
    }
    if (!reporter) {
        return;
    }
    // Always from the event loop: a load or a save that found the damage
    // finishes first, whichever thread it ran on.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        reporter(text);
        return;
    }
    QMetaObject::invokeMethod(
        application, [reporter, text] { reporter(text); }, Qt::QueuedConnection);
}

void take(const QList<Damage>& damage) {
    for (const Damage& file : damage) {
        {
            const std::lock_guard lock(state().mutex);
            if (file.records > 0 || !file.unreadable.isEmpty()) {
                state().unreadRecordsFile = file.path;
            }
            const QString key = toldKey(file);
            if (state().told.contains(key)) {
                continue;
            }
            state().told.append(key);
        }
        deliver(message(file), !file.unreadable.isEmpty());
    }
}

QString backupsSentence(const QString& backups) {
    QString text = QStringLiteral(" To get everything back, quit Quillmate and restore the file from a backup");
    if (!backups.isEmpty()) {
        text += QStringLiteral(" (dated backups are in %1)").arg(backups);
    }
    return text + QLatin1Char('.');
}

// The refused expansions, and what the person misses of them: the rules
// that use one (a refused old version no rule uses loses nothing).
QString refusedExpansions(const Damage& damage) {
    const QString stored = QStringLiteral("%1 stored expansion(s) cannot be read").arg(damage.values);
    if (damage.valueRules < 0) {
        return stored + QStringLiteral(" and are not expanded");
    }
    if (damage.valueRules == 0) {
        return stored + QStringLiteral("; none of your rules uses them");
    }
    return stored + QStringLiteral("; %1 of your rules use them and are not expanded").arg(damage.valueRules);
}

}  // namespace

QList<Damage> parse(const QJsonValue& list) {
    QList<Damage> files;
    for (const QJsonValue& value : list.toArray()) {
        const QJsonObject object = value.toObject();
        Damage damage;
        damage.path = object.value(QStringLiteral("path")).toString();
        damage.records = object.value(QStringLiteral("damaged_records")).toInteger();
        damage.values = object.value(QStringLiteral("damaged_values")).toInteger();
        damage.valueRules = object.value(QStringLiteral("damaged_value_rules")).toInteger(-1);
        damage.keptCopy = object.value(QStringLiteral("kept_copy")).toString();
        damage.backups = object.value(QStringLiteral("backups")).toString();
        damage.rebuiltSetAside = object.value(QStringLiteral("rebuilt_set_aside")).toString();
        damage.unreadable = object.value(QStringLiteral("unreadable")).toString();
        damage.unreadableRecords = object.value(QStringLiteral("unreadable_records")).toInteger();
        if (!damage.path.isEmpty() &&
            (damage.records > 0 || damage.values > 0 || !damage.rebuiltSetAside.isEmpty() ||
             !damage.unreadable.isEmpty())) {
            files.append(damage);
        }
    }
    return files;
}

QString message(const Damage& damage) {
    if (!damage.unreadable.isEmpty()) {
        // One account of the file: what the check found is the whole story,
        // whatever the reads noticed before it.
        QString text = QStringLiteral("The Quillmate database %1 is damaged and cannot be read whole (%2).")
                           .arg(damage.path, damage.unreadable);
        // The check's count includes the rows the reads found failing their
        // own check; expansions the reads refused are counted apart.
        const qint64 missing = std::max(damage.unreadableRecords, damage.records);
        if (missing > 0) {
            text += QStringLiteral(" %1 stored record(s) cannot be read and are missing from your sets.")
                        .arg(missing);
        } else if (damage.values == 0) {
            text += QStringLiteral(" Some stored rules or sets may be missing from your sets.");
        }
        if (damage.values > 0) {
            text += QLatin1Char(' ') + refusedExpansions(damage) + QLatin1Char('.');
        }
        text += QStringLiteral(
            " Quillmate does not rebuild it and saves no change into it: the file stays as it is.");
        text += QStringLiteral(" Quillmate can put the newest backup that opens in its place");
        if (!damage.backups.isEmpty()) {
            text += QStringLiteral(" (dated backups are in %1)").arg(damage.backups);
        }
        return text + QStringLiteral("; the damaged file is kept beside it, renamed.");
    }
    QString text;
    if (!damage.rebuiltSetAside.isEmpty()) {
        // The core rebuilds only when the new file was shown to hold every
        // record; damage its reads found besides is told below instead.
        const bool whole = damage.records == 0 && damage.values == 0;
        text = QStringLiteral(
                   "The Quillmate database %1 was damaged in its index or free pages, while "
                   "every stored rule and set could still be read. Quillmate rebuilt the "
                   "database from them%2. The damaged file is kept as %3.")
                   .arg(damage.path, whole ? QStringLiteral("; nothing was lost") : QString(),
                        damage.rebuiltSetAside);
        if (whole) {
            return text;
        }
        text += QLatin1Char(' ');
    }
    QStringList found;
    if (damage.records > 0) {
        found.append(QStringLiteral("%1 stored rule(s) or set(s) could not be read and are missing "
                                    "from your sets; changes are not saved into the file until it "
                                    "is restored")
                         .arg(damage.records));
    }
    if (damage.values > 0) {
        found.append(refusedExpansions(damage) +
                     (damage.valueRules == 0 ? QString()
                                             : QStringLiteral("; typing their abbreviations is refused with a message")));
    }
    text += QStringLiteral("The Quillmate database %1 is damaged: %2.")
                .arg(damage.path, found.join(QStringLiteral("; ")));
    if (!damage.keptCopy.isEmpty()) {
        text += QStringLiteral(" A copy of it as it was is kept as %1.").arg(damage.keptCopy);
    } else if (damage.values > 0) {
        text += QStringLiteral(
            " Before Quillmate writes to it again, it keeps a copy of it as it "
            "is next to it.");
    }
    return text + backupsSentence(damage.backups);
}

QString startRefusalMessage(const QString& reason, const QString& databases,
                            const QString& backups) {
    return QStringLiteral(
               "Quillmate cannot open its rule database: it is damaged (%1). The database is "
               "in %2; dated backups are in %3. Quillmate can put the newest backup that "
               "opens in its place: the damaged file is kept beside it, renamed, and nothing "
               "is written over it. Until then your sets are not shown and no change can be "
               "saved.")
        .arg(reason, databases, backups);
}

QString restoredMessage(const QString& restoredFrom, const QString& setAside) {
    QString text = QStringLiteral("Quillmate restored its rule database from the backup %1.")
                       .arg(restoredFrom);
    if (!setAside.isEmpty()) {
        text += QStringLiteral(" The damaged file is kept as %1.").arg(setAside);
    }
    return text + QStringLiteral(" Changes made after that backup are not in it.");
}

void tellRefusedSave(const QString& reason) {
    {
        const std::lock_guard lock(state().mutex);
        if (state().refusedSaveTold || !state().unreadRecordsFile.isEmpty()) {
            return;
        }
        state().refusedSaveTold = true;
    }
    deliver(QStringLiteral("Quillmate could not save your changes into its rule database: %1. "
                           "The changes stay in Quillmate while it runs and are kept for the "
                           "next start when it quits.")
                .arg(reason));
}

QString fileWithUnreadRecords() {
    const std::lock_guard lock(state().mutex);
    return state().unreadRecordsFile;
}

void takeFromListing(const QJsonObject& listing) {
    const QJsonValue list = listing.value(QStringLiteral("damaged_databases"));
    if (list.isArray()) {
        take(parse(list));
    }
}

void check() {
    const std::optional<std::string> answer = quillmate::QuillmateCoreWrapper::damagedDatabases();
    if (!answer) {
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*answer));
    if (document.isArray()) {
        take(parse(document.array()));
    }
}

void checkAfterStartCheck() {
    {
        const std::lock_guard lock(state().mutex);
        state().startVerdictAsked = true;
    }
    const std::optional<std::string> answer =
        quillmate::QuillmateCoreWrapper::damagedDatabasesAfterCheck();
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(answer.value_or(std::string())));
    if (document.isArray()) {
        take(parse(document.array()));
    }
    // Also without an answer: no check is running then, and changes must
    // not wait for one.
    {
        const std::lock_guard lock(state().mutex);
        state().startVerdictTaken = true;
    }
    state().startVerdictSignal.notify_all();
}

bool awaitStartCheckVerdict(std::chrono::milliseconds limit) {
    std::unique_lock lock(state().mutex);
    if (state().startVerdictTaken) {
        return true;
    }
    if (!state().startVerdictAsked) {
        state().startVerdictAsked = true;
        QThreadPool::globalInstance()->start([] { checkAfterStartCheck(); });
    }
    return state().startVerdictSignal.wait_for(lock, limit,
                                               [] { return state().startVerdictTaken; });
}

void setRestoreOfferer(std::function<void(const QString& message)> offerer) {
    const std::lock_guard lock(state().mutex);
    state().restoreOfferer = std::move(offerer);
}

void setReporter(std::function<void(const QString& message)> reporter) {
    const std::lock_guard lock(state().mutex);
    state().reporter = std::move(reporter);
}

QStringList toldPaths() {
    const std::lock_guard lock(state().mutex);
    QStringList paths;
    for (const QString& key : state().told) {
        const QString path = key.section(toldSeparator, 0, 0);
        if (!paths.contains(path)) {
            paths.append(path);
        }
    }
    return paths;
}

void forgetAfterRestore() {
    const std::lock_guard lock(state().mutex);
    state().told.clear();
    state().unreadRecordsFile.clear();
    state().refusedSaveTold = false;
    state().startVerdictAsked = false;
    state().startVerdictTaken = false;
}

void forgetForTesting() {
    forgetAfterRestore();
}

}  // namespace DatabaseDamage
