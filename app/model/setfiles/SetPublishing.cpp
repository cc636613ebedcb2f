#include "model/setfiles/SetPublishing.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>

#include "foundation/LWDefaults.h"
#include "foundation/LWScripts.h"
#include "foundation/Logger.h"
#include "model/setfiles/KeyedArchive.h"
#include "model/setfiles/SetArchive.h"
#include "model/setfiles/SetFiles.h"
#include "model/subscriptions/SubscriptionSchedule.h"

namespace PublicationSettings {
namespace {

const QString settingsKey = QStringLiteral("hostPublicationSettings");
const QString kPath = QStringLiteral("path");
const QString kScript = QStringLiteral("script");
const QString kUseScript = QStringLiteral("useScript");

QVariantMap entryOf(const AbbreviationSet& set) {
    return LWDefaults::userDefaults().objectForKey(settingsKey).toMap().value(set.uuid().toLower()).toMap();
}

void storeEntry(const AbbreviationSet& set, const QVariantMap& entry) {
    QVariantMap all = LWDefaults::userDefaults().objectForKey(settingsKey).toMap();
    if (entry.isEmpty()) {
        all.remove(set.uuid().toLower());
    } else {
        all.insert(set.uuid().toLower(), entry);
    }
    LWDefaults::userDefaults().setObjectForKey(all, settingsKey);
}

void storeValue(const AbbreviationSet& set, const QString& key, const QVariant& value) {
    QVariantMap entry = entryOf(set);
    if (!value.isValid() || (value.typeId() == QMetaType::QString && value.toString().isEmpty())) {
        entry.remove(key);
    } else {
        entry.insert(key, value);
    }
    storeEntry(set, entry);
}

}  // namespace

QString publishingPath(const AbbreviationSet& set) { return entryOf(set).value(kPath).toString(); }
void setPublishingPath(const AbbreviationSet& set, const QString& path) { storeValue(set, kPath, path); }
bool isPublished(const AbbreviationSet& set) { return !set.uuid().isEmpty() && !publishingPath(set).isEmpty(); }
QString publishingScriptPath(const AbbreviationSet& set) { return entryOf(set).value(kScript).toString(); }

void choosePublicationScript(const AbbreviationSet& set, const QString& path, bool confirmedByUser) {
    storeValue(set, kScript, confirmedByUser ? path : QString());
}

bool usePublicationScript(const AbbreviationSet& set) { return entryOf(set).value(kUseScript).toBool(); }
void setUsePublicationScript(const AbbreviationSet& set, bool use) {
    storeValue(set, kUseScript, use ? QVariant(true) : QVariant());
}

}  // namespace PublicationSettings

namespace {

const QString pendingKey = QStringLiteral("publishedSetsPending");

QString expandHomeTilde(const QString& path) {
    if (path.startsWith(QLatin1String("~/"))) {
        return QDir::homePath() + path.mid(1);
    }
    return path == QLatin1String("~") ? QDir::homePath() : path;
}

}  // namespace

SetPublisher::SetPublisher(Services services) : services_(std::move(services)) { pool_.setMaxThreadCount(1); }

SetPublisher& SetPublisher::shared() {
    static auto* publisher = new SetPublisher({});
    return *publisher;
}

void SetPublisher::connectToApplication(QGuiApplication& application) {
    connect(&application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) {
            publishPendingSets();
        }
    });
    connect(&application, &QCoreApplication::aboutToQuit, this, [this] { publishPendingSets(true); });
}

void SetPublisher::addToPublishedSetsPending(const AbbreviationSet& set) {
    if (set.uuid().isEmpty()) {
        return;
    }
    QStringList pending = pendingSetUuids();
    if (!pending.contains(set.uuid().toLower())) {
        pending.append(set.uuid().toLower());
        LWDefaults::userDefaults().setObjectForKey(pending, pendingKey);
    }
}

QStringList SetPublisher::pendingSetUuids() const {
    QStringList result;
    for (const QVariant& value : LWDefaults::userDefaults().objectForKey(pendingKey).toList()) {
        if (value.typeId() == QMetaType::QString) {
            result.append(value.toString());
        }
    }
    return result;
}

void SetPublisher::publishPendingSets(bool wait) {
    const QStringList pending = pendingSetUuids();
    LWDefaults::userDefaults().setObjectForKey(QStringList(), pendingKey);
    lastMessages_.clear();
    for (const QString& uuid : pending) {
        const AbbreviationSetPtr set = services_.setForUuid ? services_.setForUuid(uuid) : nullptr;
        if (!set || !PublicationSettings::isPublished(*set)) {
            continue;
        }
        const QString folder = expandHomeTilde(PublicationSettings::publishingPath(*set));
        QString file;
        if (QFileInfo(folder).isDir()) {
            file = QDir(folder).filePath(set->suggestedFileName(set->visibleName()) + QStringLiteral(".qmpubset"));
            Logger::logWithLevel(Logger::Trace, "Publishing set %@ to a folder.", set->uuid());
        } else if (folder.endsWith(QLatin1String(".qmpubset")) && QFileInfo(QFileInfo(folder).path()).isDir()) {
            file = folder;
            Logger::logWithLevel(Logger::Trace, "Publishing set %@ to a file.", set->uuid());
        } else {
            const QString message =
                QStringLiteral("The publishing folder of set %1 does not exist.").arg(set->uuid());
            lastMessages_.append(message);
            Logger::logWithLevel(Logger::Trace, "%@", message);
            continue;
        }
        // The bytes are made here, where the set lives; the worker only writes them.
        const QDateTime date = SubscriptionState::publicationDate(*set);
        QByteArray bytes;
        {
            QVariantMap options = set->cleanOptions().value_or(set->setOptions());
            QByteArray archive = KeyedArchive::encode({{QStringLiteral("set"), SetArchive::encodeSet(*set, options)}});
            ArchiveScrambler::prepareArchiveData(archive);
            bytes = SetFiles::editionHeaderWithDate(*set, date) + archive;
        }
        ++running_;
        QPointer<SetPublisher> self(this);
        pool_.start([self, set, file, bytes] {
            QSaveFile out(file);
            QString error;
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
                error = out.errorString();
            }
            QMetaObject::invokeMethod(
                self.data(), [self, set, file, error] {
                    if (self) {
                        self->verifyAndRunScript(set, file, error);
                    }
                },
                Qt::QueuedConnection);
        });
    }
    if (wait) {
        pool_.waitForDone();
        // The checks were queued back to this thread: run them now.
        while (running_ > 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        }
    }
}

void SetPublisher::verifyAndRunScript(const AbbreviationSetPtr& set, const QString& file, const QString& writeError) {
    --running_;
    QString message;
    const QFileInfo info(file);
    const QDateTime published = SubscriptionState::publicationDate(*set);
    if (!writeError.isEmpty() || !info.isFile()) {
        message = QStringLiteral("Publishing set %1 failed: %2").arg(set->uuid(), writeError);
    } else if (!info.lastModified().isValid()) {
        message = QStringLiteral("Cannot get modification date of published set %1").arg(set->uuid());
    } else if (!published.isValid()) {
        message = QStringLiteral("Cannot get publication date of published set %1").arg(set->uuid());
    } else if (published > info.lastModified().addSecs(1)) {
        message = QStringLiteral("Date mismatch after publishing set %1").arg(set->uuid());
    } else {
        message = QStringLiteral("Set %1 successfully published").arg(set->uuid());
        const QString script = PublicationSettings::publishingScriptPath(*set);
        if (PublicationSettings::usePublicationScript(*set) && !script.isEmpty()) {
            Logger::logWithLevel(Logger::Trace, "++ run post-publishing script for set %@", set->uuid());
            const std::optional<QString> output =
                services_.runScript ? services_.runScript(script, file)
                                    : LWScripts::runShellScriptWithParametersTimeout(script, {file}, scriptTimeoutSeconds);
            if (output) {
                Logger::logWithLevel(Logger::Trace, "++ post-publishing script wrote %@ characters", output->size());
            }
        }
    }
    lastMessages_.append(message);
    Logger::logWithLevel(Logger::Trace, "%@", message);
    if (running_ == 0) {
        Q_EMIT publishingFinished();
    }
}
