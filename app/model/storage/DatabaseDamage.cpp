#include "model/storage/DatabaseDamage.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <quillmate/QuillmateCoreWrapper.h>

#include <mutex>

#include "foundation/Logger.h"

namespace DatabaseDamage {

namespace {

struct State {
    std::mutex mutex;
    QStringList told;
    std::function<void(const QString&)> reporter;
};

State& state() {
    static auto* held = new State();
    return *held;
}

void deliver(const QString& text) {
    Logger::logWithLevel(Logger::Error, "database damage: %@", text);
    std::function<void(const QString&)> reporter;
    {
        const std::lock_guard lock(state().mutex);
        reporter = state().reporter;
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
            if (state().told.contains(file.path)) {
                continue;
            }
            state().told.append(file.path);
        }
        deliver(message(file));
    }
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
        damage.keptCopy = object.value(QStringLiteral("kept_copy")).toString();
        damage.backups = object.value(QStringLiteral("backups")).toString();
        if (!damage.path.isEmpty() && (damage.records > 0 || damage.values > 0)) {
            files.append(damage);
        }
    }
    return files;
}

QString message(const Damage& damage) {
    QStringList found;
    if (damage.records > 0) {
        found.append(QStringLiteral("%1 stored rule(s) or set(s) could not be read and are missing "
                                    "from your sets; changes are not saved into the file until it "
                                    "is restored")
                         .arg(damage.records));
    }
    if (damage.values > 0) {
        found.append(QStringLiteral("%1 stored expansion(s) cannot be read and are not expanded")
                         .arg(damage.values));
    }
    QString text = QStringLiteral("The Quillmate database %1 is damaged: %2.")
                       .arg(damage.path, found.join(QStringLiteral("; ")));
    if (!damage.keptCopy.isEmpty()) {
        text += QStringLiteral(" A copy of it as it was is kept as %1.").arg(damage.keptCopy);
    } else if (damage.values > 0) {
        text += QStringLiteral(
            " Before Quillmate writes to it again, it keeps a copy of it as it "
            "is next to it.");
    }
    text += QStringLiteral(
        " To get everything back, quit Quillmate and restore the file from a "
        "backup");
    if (!damage.backups.isEmpty()) {
        text += QStringLiteral(" (dated backups are in %1)").arg(damage.backups);
    }
    text += QLatin1Char('.');
    return text;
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

void setReporter(std::function<void(const QString& message)> reporter) {
    const std::lock_guard lock(state().mutex);
    state().reporter = std::move(reporter);
}

QStringList toldPaths() {
    const std::lock_guard lock(state().mutex);
    return state().told;
}

void forgetForTesting() {
    const std::lock_guard lock(state().mutex);
    state().told.clear();
}

}  // namespace DatabaseDamage
