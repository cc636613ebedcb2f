#include "foundation/LWAppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "foundation/LWPropertyList.h"
#include "foundation/Logger.h"
#include "foundation/QMPaths.h"
#include "foundation/QMURLCommands.h"
#include "foundation/system/LWUtilities.h"

namespace {

struct GlobalState {
    LWAppSettings::Environment environment;
    std::optional<QVariantMap> dictionary;  // main thread only
    QMap<QString, QString> sources;         // entry key -> override file
    QString versionSuffix;
    int versionCount = 0;
    std::optional<platform::Clock::Monotonic> lastDownload;
    // Guards the cached instance and the copy of the installed update stamp
    // that a download's completion reads.
    std::mutex lock;
    std::shared_ptr<LWAppSettings> front;
    // The settings of each process asked for since the dictionary was
    // built, by process identity: the front application's settings are read
    // on the keystroke path, where describing the process again (its files
    // under /proc) and merging its entry would cost far more than a lookup.
    std::unordered_map<QString, std::shared_ptr<LWAppSettings>> byProcess;
    QVariant installedStamp;
};

GlobalState& settingsState() {
    static GlobalState s;
    return s;
}

const platform::Clock& settingsClock() {
    static const platform::SystemClock systemClock;
    const platform::Clock* c = settingsState().environment.clock;
    return c ? *c : systemClock;
}

QString systemVersion() {
    const QString v = settingsState().environment.systemVersion;
    return v.isEmpty() ? LWUtilities::systemVersionString() : v;
}

QString appVersion() {
    QString v = settingsState().environment.appVersion;
    if (v.isEmpty()) {
        v = LWUtilities::versionString();
    }
    if (v.endsWith(u's')) {
        v.chop(1);
    }
    return v;
}

std::optional<QVariant> userDefault(const QString& name) {
    const auto& fn = settingsState().environment.userDefault;
    if (fn) {
        return fn(name);
    }
    return LWAppSettings::userDefaultsValue(name);
}

std::optional<double> numberOf(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool() ? 1.0 : 0.0;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return value.toDouble();
        case QMetaType::QString: {
            bool ok = false;
            const double d = value.toString().trimmed().toDouble(&ok);
            if (ok) {
                return d;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

std::int64_t integerOf(const QVariant& value, std::int64_t fallback) {
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const qlonglong n = value.toString().trimmed().toLongLong(&ok);
        if (ok) {
            return n;
        }
    }
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int ||
        value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::UInt) {
        return value.toLongLong();
    }
    const auto d = numberOf(value);
    if (!d || !std::isfinite(*d)) {
        return fallback;
    }
    return static_cast<std::int64_t>(std::clamp(*d, -9.2e18, 9.2e18));
}

bool isRemovalValue(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) {
        return false;
    }
    const QString s = value.toString();
    return s.isEmpty() || s == QLatin1String("none");
}

// The number N of a key ending in "_N_or_newer", or 0.
int orNewerNumber(const QString& key, QString* base) {
    static const QLatin1String tail("_or_newer");
    if (key.size() <= 10 || !key.endsWith(tail)) {
        return 0;
    }
    const QString head = key.left(key.size() - tail.size());
    const qsizetype underscore = head.lastIndexOf(u'_');
    if (underscore <= 0) {
        return 0;
    }
    bool ok = false;
    const int n = head.mid(underscore + 1).toInt(&ok);
    if (!ok || n <= 0) {
        return 0;
    }
    if (base) {
        *base = head.left(underscore);
    }
    return n;
}

// Keys made for a system that reaches N of the listed versions replace the
// key without the suffix; numbers are compared as numbers, so ten or more
// listed versions work too.
void applySystemVersionEntries(QVariantMap& dict, int count) {
    if (count <= 0) {
        return;
    }
    struct Entry {
        int n;
        QString key, base;
    };
    std::vector<Entry> entries;
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        QString base;
        const int n = orNewerNumber(it.key(), &base);
        if (n > 0 && n <= count) {
            entries.push_back({n, it.key(), base});
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.n < b.n; });
    for (const Entry& e : entries) {
        dict.insert(e.base, dict.value(e.key));
    }
}

bool isSkippedFolder(const QString& folderPath, const QString& root) {
    QString rel = QDir(root).relativeFilePath(folderPath);
    for (const QString& part : rel.split(u'/', Qt::SkipEmptyParts)) {
        if (part.startsWith(u'-')) {
            return true;
        }
    }
    return false;
}

// Why a property list of settings was not taken, for the log.
QString plistRefusal(const LWPropertyList::ReadResult& read) {
    if (!read.error.isEmpty()) {
        return read.error;
    }
    return read.value ? QStringLiteral("it holds no dictionary") : QStringLiteral("it cannot be read");
}

QVariantMap buildDictionary() {
    GlobalState& s = settingsState();
    const QString resource = s.environment.resourcePath;
    QVariantMap d;
    if (!resource.isEmpty()) {
        const auto read = LWPropertyList::readFile(resource);
        if (read.value && read.value->typeId() == QMetaType::QVariantMap) {
            d = read.value->toMap();
        } else {
            Logger::logWithLevel(Logger::Error, "*** Could not read AppSettings %@.", resource);
            Logger::logWithLevel(Logger::Error, "application settings %@ refused: %@", resource,
                                 plistRefusal(read));
        }
    } else {
        Logger::logWithLevel(Logger::Error, "*** Could not read AppSettings %@.",
                             QStringLiteral("(none)"));
    }
    const std::int64_t base = integerOf(d.value(QStringLiteral("pluginVersion")), 0);
    const QString dir = LWAppSettings::folder();

    // The update file of the running version only adds keys.
    const QString updatePath = QDir(dir).filePath(LWAppSettings::updateFileName());
    if (QFileInfo::exists(updatePath)) {
        const auto read = LWPropertyList::readFile(updatePath);
        if (read.value && read.value->typeId() == QMetaType::QVariantMap) {
            const QVariantMap update = read.value->toMap();
            for (auto it = update.cbegin(); it != update.cend(); ++it) {
                if (!d.contains(it.key())) {
                    d.insert(it.key(), it.value());
                }
            }
            d.insert(QStringLiteral("dynamicUpdateVersion"), appVersion());
        } else {
            Logger::logWithLevel(Logger::Error, "application settings %@ refused: %@", updatePath,
                                 plistRefusal(read));
        }
    }

    s.sources.clear();
    bool anyOverride = false;
    QStringList files;
    QDirIterator walk(dir, {QStringLiteral("*.plist")}, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info(path);
        if (isSkippedFolder(info.absolutePath(), dir)) {
            Logger::logWithLevel(Logger::Debug, "skip settings subfolder %@", info.absolutePath());
            continue;
        }
        if (info.fileName().startsWith(QLatin1String("autoupdate"))) {
            continue;
        }
        files.append(path);
    }
    files.sort();  // a fixed order decides between two winning files
    for (const QString& path : files) {
        const auto read = LWPropertyList::readFile(path);
        if (!read.value || read.value->typeId() != QMetaType::QVariantMap) {
            Logger::logWithLevel(Logger::Error, "cannot load application settings %@", path);
            Logger::logWithLevel(Logger::Error, "application settings %@ refused: %@", path,
                                 plistRefusal(read));
            continue;
        }
        anyOverride = true;
        QVariantMap f = read.value->toMap();
        const std::int64_t v =
            base > 0 ? integerOf(f.value(QStringLiteral("pluginVersion")), 0)
                     : (LWAppSettings::boolValue(f.value(QStringLiteral("override"))) ? 1 : 0);
        const bool wins = v >= base;
        f.remove(QStringLiteral("pluginVersion"));
        f.remove(QStringLiteral("override"));
        const QString rel = QDir(dir).relativeFilePath(path);
        for (auto it = f.cbegin(); it != f.cend(); ++it) {
            const QString& key = it.key();
            const QVariant existing = d.value(key);
            if (existing.typeId() == QMetaType::QVariantMap &&
                it.value().typeId() == QMetaType::QVariantMap) {
                QVariantMap merged = existing.toMap();
                const QVariantMap sub = it.value().toMap();
                for (auto sit = sub.cbegin(); sit != sub.cend(); ++sit) {
                    if (wins || !merged.contains(sit.key())) {
                        merged.insert(sit.key(), sit.value());
                        s.sources.insert(key + u'.' + sit.key(), rel);
                    }
                }
                d.insert(key, merged);
            } else if (wins || !d.contains(key)) {
                d.insert(key, it.value());
                s.sources.insert(key, rel);
            }
        }
        Logger::logWithLevel(Logger::Debug, "app settings \"%@\" (over:%d = %d>=%d): %@", rel,
                             int(wins), v, base, QVariant(f));
    }
    if (anyOverride) {
        d.remove(QStringLiteral("override"));
        Logger::logWithLevel(Logger::Debug, "application settings (plus support): %@", QVariant(d));
    }

    s.versionCount = 0;
    s.versionSuffix.clear();
    if (d.contains(QStringLiteral("OS_Versions"))) {
        const QString running = systemVersion();
        for (const QVariant& e : d.value(QStringLiteral("OS_Versions")).toList()) {
            if (LWUtilities::compareVersionWithVersion(running, e.toString()) >= 0) {
                ++s.versionCount;
            }
        }
        if (s.versionCount > 0) {
            s.versionSuffix = QStringLiteral("_%1_or_newer").arg(s.versionCount);
        }
    }
    Logger::logWithLevel(Logger::Debug, "AppSettings OS version suffix = %@", s.versionSuffix);
    {
        std::lock_guard guard(s.lock);
        s.installedStamp = d.value(QStringLiteral("dynamicUpdate"));
    }
    return d;
}

// Natural order of two stamps: numbers as numbers, dates as dates, else text.
int compareStamps(const QVariant& a, const QVariant& b) {
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime) {
        return a.toDateTime() < b.toDateTime() ? -1 : (a.toDateTime() == b.toDateTime() ? 0 : 1);
    }
    const auto na = numberOf(a), nb = numberOf(b);
    if (na && nb) {
        return *na < *nb ? -1 : (*na == *nb ? 0 : 1);
    }
    return QString::compare(a.toString(), b.toString());
}

void defaultFetch(const QUrl& url, qint64 maxBytes, LWAppSettings::FetchDone done) {
    static QNetworkAccessManager* manager = nullptr;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager->get(request);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maxBytes](qint64 received, qint64 total) {
                         if (received > maxBytes || total > maxBytes) {
                             reply->abort();
                         }
                     });
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, done = std::move(done), maxBytes] {
                         reply->deleteLater();
                         if (reply->error() != QNetworkReply::NoError) {
                             done(std::nullopt, reply->errorString());
                             return;
                         }
                         const QByteArray data = reply->readAll();
                         if (data.size() > maxBytes) {
                             done(std::nullopt, QStringLiteral("update file too large"));
                             return;
                         }
                         done(data, {});
                     });
}

void installUpdate(const QByteArray& data) {
    GlobalState& s = settingsState();
    if (data.size() > LWAppSettings::kMaxUpdateBytes) {
        Logger::logWithLevel(Logger::Debug, "cannot load update (%@)",
                             QStringLiteral("update file too large"));
        return;
    }
    Logger::logWithLevel(Logger::Debug, "got data (%tu bytes)", std::size_t(data.size()));
    const auto read = LWPropertyList::read(data);
    if (!read.value || read.value->typeId() != QMetaType::QVariantMap ||
        !read.value->toMap().contains(QStringLiteral("dynamicUpdate"))) {
        Logger::logWithLevel(Logger::Debug, "autoupdate dictionary: %@",
                             read.value.value_or(QVariant(read.error)));
        return;
    }
    const QVariant stamp = read.value->toMap().value(QStringLiteral("dynamicUpdate"));
    QVariant installed;
    {
        std::lock_guard guard(s.lock);
        installed = s.installedStamp;
    }
    if (installed.isValid() && compareStamps(installed, stamp) >= 0) {
        Logger::logWithLevel(Logger::Debug, "installed update is still up to date");
        return;
    }
    Logger::logWithLevel(
        Logger::Debug,
        installed.isValid() ? "installing newer update %@" : "first dynamic update %@", stamp);
    const QString dir = LWAppSettings::folder();
    QDir().mkpath(dir);
    const QString target = QDir(dir).filePath(LWAppSettings::updateFileName());
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        Logger::logWithLevel(Logger::Debug, "cannot convert update dictionary: %@",
                             file.errorString());
        return;
    }
    // Older update files (of other versions) go once the new one is in place.
    for (const QFileInfo& old :
         QDir(dir).entryInfoList({QStringLiteral("autoupdate*.plist")}, QDir::Files)) {
        if (old.absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
            QFile::remove(old.absoluteFilePath());
        }
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { LWAppSettings::reloadSettings(); },
        Qt::QueuedConnection);
}

const QRegularExpression& safeNamePattern() {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return re;
}

}  // namespace

void LWAppSettings::setEnvironment(Environment environment) {
    GlobalState& s = settingsState();
    s.environment = std::move(environment);
    s.dictionary.reset();
    s.sources.clear();
    s.lastDownload.reset();
    std::lock_guard guard(s.lock);
    s.front.reset();
    s.byProcess.clear();
    s.installedStamp = QVariant();
}

void LWAppSettings::setUpdateHost(const QString& host) {
    settingsState().environment.updateHost = host;
}

QString LWAppSettings::folder() {
    const QString f = settingsState().environment.folder;
    return f.isEmpty()
               ? QDir(QMPaths::dataDirectory()).filePath(QStringLiteral("Application Settings"))
               : f;
}

QString LWAppSettings::updateFileName() {
    return QStringLiteral("autoupdate%1.plist").arg(appVersion());
}

QVariantMap LWAppSettings::appSettingsDictionary() {
    GlobalState& s = settingsState();
    if (!s.dictionary) {
        QDir().mkpath(folder());
        s.dictionary = buildDictionary();
    }
    return *s.dictionary;
}

void LWAppSettings::reloadSettings() {
    GlobalState& s = settingsState();
    s.dictionary.reset();
    s.sources.clear();
    {
        std::lock_guard guard(s.lock);
        s.front.reset();
        s.byProcess.clear();
    }
    appSettingsDictionary();
}

std::shared_ptr<LWAppSettings> LWAppSettings::settingsForProcessInfo(
    const LWAppSettingsProcessInfo& info) {
    appSettingsDictionary();
    GlobalState& s = settingsState();
    std::lock_guard guard(s.lock);
    if (!s.front || !(s.front->process_ == info)) {
        s.front.reset();
        s.front = std::make_shared<LWAppSettings>(info);
    }
    return s.front;
}

std::shared_ptr<LWAppSettings> LWAppSettings::settingsForProcessKey(
    const QString& key, const std::function<LWAppSettingsProcessInfo()>& describe) {
    GlobalState& s = settingsState();
    if (s.dictionary) {
        std::lock_guard guard(s.lock);
        if (const auto found = s.byProcess.find(key); found != s.byProcess.end()) {
            s.front = found->second;
            return found->second;
        }
    }
    std::shared_ptr<LWAppSettings> settings = settingsForProcessInfo(describe());
    std::lock_guard guard(s.lock);
    // Processes come and go: a long session would otherwise keep every one.
    if (s.byProcess.size() >= kCachedProcesses) {
        s.byProcess.clear();
    }
    s.byProcess[key] = settings;
    return settings;
}

LWAppSettings::LWAppSettings(LWAppSettingsProcessInfo process) : process_(std::move(process)) {
    loadSettings();
}

void LWAppSettings::loadSettings() {
    const QVariantMap d = appSettingsDictionary();
    const int count = settingsState().versionCount;
    const LWAppSettingsProcessInfo& p = process_;

    QVariant base = d.value(p.platform);
    if (!base.isValid() && p.platform == QLatin1String("Java")) {
        base = d.value(QStringLiteral("Carbon"));
    }
    if (!base.isValid()) {
        base = d.value(QStringLiteral("default"));
    }
    QVariantMap result = base.toMap();
    applySystemVersionEntries(result, count);

    QString id = p.identifier;
    Logger::logWithLevel(Logger::Debug, "process %@, sig=%@, id=%@", p.name, p.signature, id);
    std::optional<QVariant> found;
    if (!id.isEmpty() && d.contains(id)) {
        found = d.value(id);
        Logger::logWithLevel(Logger::Debug, "Got entry for %@ identifier %@", p.name, id);
    } else {
        const qsizetype java = id.indexOf(QLatin1String(".java"));
        if (java >= 0) {
            const qsizetype dot = id.indexOf(u'.', java + 5);
            if (dot >= 0) {
                id = QStringLiteral("Java.") + id.mid(dot + 1);
            }
        }
        if (p.signature == QLatin1String("????") && id.isEmpty()) {
            id = p.name;
        }
        if (!id.isEmpty() && d.contains(id)) {
            found = d.value(id);
        }
    }
    if (!found && !id.isEmpty()) {
        Logger::logWithLevel(Logger::Debug, "shortening %@", id);
        for (qsizetype dot = id.lastIndexOf(u'.'); dot > 0; dot = id.lastIndexOf(u'.', dot - 1)) {
            const QString candidate = id.left(dot) + QStringLiteral(".*");
            Logger::logWithLevel(Logger::Debug, "shortened %@: %@", id, candidate);
            if (d.contains(candidate)) {
                found = d.value(candidate);
                break;
            }
        }
    }
    if (!found && !p.signature.isEmpty() && d.contains(p.signature)) {
        found = d.value(p.signature);
        Logger::logWithLevel(Logger::Debug, "Got entry for %@ signature %@", p.name, p.signature);
    }
    if (!found && !p.name.isEmpty()) {
        Logger::logWithLevel(Logger::Debug, "Could not get entry for %@", p.name);
        QString w = u'/' + p.name;
        if (d.contains(w)) {
            found = d.value(w);
        }
        while (!found && w.size() >= 2) {
            Logger::logWithLevel(Logger::Debug, "try app name match: \"%@\": %@", p.name, w + u'*');
            if (d.contains(w + u'*')) {
                found = d.value(w + u'*');
                break;
            }
            while (w.size() > 1 && w.back().isLetterOrNumber()) {
                w.chop(1);
            }
            while (w.size() > 1 && !w.back().isLetterOrNumber()) {
                w.chop(1);
            }
        }
    }

    QVariantMap entry;
    if (found) {
        if (found->typeId() == QMetaType::QVariantMap) {
            entry = found->toMap();
        } else if (found->typeId() == QMetaType::QVariantList) {
            Logger::logWithLevel(Logger::Debug, "major version = %d", p.majorVersion);
            for (const QVariant& element : found->toList()) {
                const QVariantMap m = element.toMap();
                const std::int64_t minVersion = integerOf(m.value(QStringLiteral("version")), 0);
                Logger::logWithLevel(Logger::Debug, "minVersion=%d", minVersion);
                if (element.typeId() == QMetaType::QVariantMap && minVersion <= p.majorVersion) {
                    entry = m;
                    break;
                }
            }
        }
    }
    Logger::logWithLevel(Logger::Debug, "default = %@", QVariant(result));
    Logger::logWithLevel(Logger::Debug, "app-specific = %@", QVariant(entry));
    for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
        result.insert(it.key(), it.value());
    }
    applySystemVersionEntries(result, count);
    for (auto it = result.begin(); it != result.end();) {
        it = isRemovalValue(it.value()) ? result.erase(it) : std::next(it);
    }
    Logger::logWithLevel(Logger::Debug, "merged = %@", QVariant(result));
    settings_ = std::move(result);
}

QString LWAppSettings::description() const {
    return LWFormat::format(
        "settings for %@ V%@ (%@%@): %@", process_.name, process_.version, process_.signature,
        process_.identifier.isEmpty() ? QString() : QStringLiteral("; ") + process_.identifier,
        QVariant(settings_));
}

bool LWAppSettings::boolValue(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return false;
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    if (value.typeId() == QMetaType::QString) {
        const QString s = value.toString();
        if (s == QLatin1String("no") || s == QLatin1String("false")) {
            return false;
        }
        if (s == QLatin1String("yes") || s == QLatin1String("true")) {
            return true;
        }
        bool ok = false;
        const qlonglong n = s.trimmed().toLongLong(&ok);
        return ok && n != 0;
    }
    const auto n = numberOf(value);
    return n && static_cast<std::int64_t>(*n) != 0;
}

QVariant LWAppSettings::objectForKey(const QString& key) const {
    const QVariant value = settings_.value(key);
    Logger::logWithLevel(Logger::Trace, " --- object (%@): %@", key, value);
    if (value.typeId() != QMetaType::QString) {
        return value;
    }
    const QString text = value.toString();
    if (!text.startsWith(QLatin1String("$(")) || !text.endsWith(u')') || text.size() < 3) {
        return value;
    }
    QString name;
    std::optional<QString> fallback;
    const qsizetype split = text.indexOf(QLatin1String(")("), 2);
    if (split >= 0 && split + 2 <= text.size() - 1) {
        name = text.mid(2, split - 2);
        fallback = text.mid(split + 2, text.size() - 1 - (split + 2));
    } else {
        name = text.mid(2, text.size() - 3);
    }
    Logger::logWithLevel(Logger::Debug, " --- pref=(%@), default=(%@)", name,
                         fallback.value_or(QString()));
    if (auto user = userDefault(name)) {
        return *user;
    }
    return fallback ? QVariant(*fallback) : QVariant();
}

std::optional<QString> LWAppSettings::stringForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    if (!v.isValid()) {
        return std::nullopt;
    }
    return LWFormat::format("%@", v);
}

bool LWAppSettings::boolForKeyIfAbsent(const QString& key, bool fallback) const {
    const QVariant v = objectForKey(key);
    return v.isValid() ? boolValue(v) : fallback;
}

std::int32_t LWAppSettings::intForKeyIfAbsent(const QString& key, std::int32_t fallback) const {
    const std::int64_t n = integerForKeyIfAbsent(key, fallback);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
}

std::int64_t LWAppSettings::integerForKeyIfAbsent(const QString& key, std::int64_t fallback) const {
    const QVariant v = objectForKey(key);
    return numberOf(v) ? integerOf(v, fallback) : fallback;
}

std::uint64_t LWAppSettings::unsignedIntegerForKeyIfAbsent(const QString& key,
                                                           std::uint64_t fallback) const {
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const qulonglong n = v.toString().trimmed().toULongLong(&ok);
        if (ok) {
            return n;
        }
    }
    const auto d = numberOf(v);
    return d && *d >= 0 ? static_cast<std::uint64_t>(std::min(*d, 1.8e19)) : fallback;
}

float LWAppSettings::floatForKeyIfAbsent(const QString& key, float fallback) const {
    const auto d = numberOf(objectForKey(key));
    return d ? static_cast<float>(*d) : fallback;
}

double LWAppSettings::doubleForKeyIfAbsent(const QString& key, double fallback) const {
    return numberOf(objectForKey(key)).value_or(fallback);
}

double LWAppSettings::minimumKeyValue(const QString& key, const QString& minimumKey,
                                      double fallback) const {
    if (auto user = userDefault(key)) {
        if (auto n = numberOf(*user)) {
            return *n;  // the user's own value overrides everything
        }
    }
    double value = numberOf(objectForKey(key)).value_or(fallback);
    if (!minimumKey.isEmpty()) {
        if (auto global = numberOf(appSettingsDictionary().value(minimumKey));
            global && *global > value) {
            value = *global;
        }
        if (auto user = userDefault(minimumKey)) {
            if (auto n = numberOf(*user); n && *n > value) {
                value = *n;
            }
        }
    }
    return value;
}

std::int32_t LWAppSettings::intForKeyMinimumKeyIfAbsent(const QString& key,
                                                        const QString& minimumKey,
                                                        std::int32_t fallback) const {
    const double v = minimumKeyValue(key, minimumKey, fallback);
    return static_cast<std::int32_t>(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

float LWAppSettings::floatForKeyMinimumKeyIfAbsent(const QString& key, const QString& minimumKey,
                                                   float fallback) const {
    return static_cast<float>(minimumKeyValue(key, minimumKey, fallback));
}

double LWAppSettings::doubleForKeyMinimumKeyIfAbsent(const QString& key, const QString& minimumKey,
                                                     double fallback) const {
    return minimumKeyValue(key, minimumKey, fallback);
}

bool LWAppSettings::updateWithRemoteData(const QString& urlText) {
    GlobalState& s = settingsState();
    const auto now = settingsClock().now();
    if (s.lastDownload && now - *s.lastDownload < std::chrono::seconds(kDownloadIntervalSeconds)) {
        Logger::logWithLevel(Logger::Debug, "skipping autoupdate");
        return false;
    }
    // Only the configured update host, over https: the file wins the merge,
    // so it must not come from wherever a caller points.
    const QUrl url(urlText);
    const QString host = s.environment.updateHost;
    if (host.isEmpty()) {
        Logger::logWithLevel(Logger::Warning,
                             "settings update from %@ not available: no update host is set",
                             url.toDisplayString());
        return false;
    }
    if (!url.isValid() || url.scheme() != QLatin1String("https") ||
        url.host().compare(host, Qt::CaseInsensitive) != 0 || !url.userInfo().isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "refusing settings update from %@",
                             url.toDisplayString());
        return false;
    }
    s.lastDownload = now;
    Logger::logWithLevel(Logger::Debug, "*** AppSettings updateWithRemoteData: %@ -- %@", urlText,
                         QStringLiteral("(caller)"));
    appSettingsDictionary();
    Logger::logWithLevel(Logger::Debug, "loading url: %@", urlText);
    const Fetcher fetch = s.environment.fetch ? s.environment.fetch : Fetcher(defaultFetch);
    fetch(url, kMaxUpdateBytes, [](std::optional<QByteArray> data, const QString& error) {
        if (!data) {
            Logger::logWithLevel(Logger::Debug, "cannot load update (%@)", error);
            return;
        }
        installUpdate(*data);
    });
    return true;
}

namespace {

// When the per-application settings were last updated from the update
// server: the stamp the update file carries and when it was installed here,
// or that none was ever installed.
QString lastUpdateText(const QVariantMap& d) {
    const QString path = QDir(LWAppSettings::folder()).filePath(LWAppSettings::updateFileName());
    const QFileInfo file(path);
    const QVariant stamp = d.value(QStringLiteral("dynamicUpdate"));
    if (!stamp.isValid() || !file.isFile()) {
        return QStringLiteral(
            "last update: never (no update of the application settings was installed for this "
            "version; \"updateplist\" fetches one)");
    }
    const QString stampText = stamp.typeId() == QMetaType::QDateTime
                                  ? stamp.toDateTime().toUTC().toString(Qt::ISODate)
                                  : LWFormat::describe(stamp);
    return QStringLiteral("last update: %1 (installed %2)")
        .arg(stampText, file.lastModified().toUTC().toString(Qt::ISODate));
}

}  // namespace

std::optional<QString> LWAppSettings::addAppSettingFromURL(const QUrl& url, Origin origin) {
    const auto params = QMURLCommands::parameterDictionary(url);
    const QVariantMap d = appSettingsDictionary();
    if (params.contains(QStringLiteral("show"))) {
        const QString show = params.value(QStringLiteral("show"));
        QString body;
        if (show == QLatin1String("update")) {
            body = lastUpdateText(d);
        } else {
            body = LWFormat::format("%@", d.contains(show) ? d.value(show) : QVariant(d));
        }
        return LWFormat::format("Application Settings (%@):\r\r%@", show, body);
    }
    Logger::logWithLevel(Logger::Debug, "keys(%tu) = %@", std::size_t(params.size()),
                         QStringList(params.keys()));
    if (params.isEmpty()) {
        reloadSettings();
        return std::nullopt;
    }
    // Writing or deleting settings files changes how the program types into
    // other applications: only a second start of the program by this user may
    // ask for it, and the user has to agree.
    if (origin != Origin::LocalSocket) {
        Logger::logWithLevel(Logger::Warning,
                             "appsetting refused: not from this user's own command line");
        return QStringLiteral(
            "Changing application settings is only possible from the command line.");
    }
    const QString name = params.value(QStringLiteral("name"));
    if (name.isEmpty()) {
        Logger::logWithLevel(Logger::Debug, "missing name in URL");
        return std::nullopt;
    }
    if (!safeNamePattern().match(name).hasMatch() || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        Logger::logWithLevel(Logger::Warning, "appsetting refused: bad name %@", name);
        return QStringLiteral(
            "The name of an application settings file may hold only letters, digits, '.', '_' and "
            "'-'.");
    }
    const QString dir = folder();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".plist"));
    if (QFileInfo(path).absolutePath() != QFileInfo(dir).absoluteFilePath()) {
        return QStringLiteral("The application settings file must lie in its folder.");
    }
    const auto& confirm = settingsState().environment.confirm;
    const bool deleting = params.contains(QStringLiteral("delete"));
    const QString question =
        deleting ? LWFormat::format("Delete the application settings file \"%@\"?", name)
                 : LWFormat::format("Write the application settings file \"%@\"?", name);
    if (!confirm || !confirm(question)) {
        Logger::logWithLevel(Logger::Info, "appsetting not confirmed for %@", name);
        return std::nullopt;
    }
    if (deleting) {
        QFile::remove(path);
        return std::nullopt;
    }
    const QString signature = params.value(QStringLiteral("signature"));
    if (signature.isEmpty()) {
        Logger::logWithLevel(Logger::Debug, "missing signature in URL");
        return std::nullopt;
    }
    QString text =
        QStringLiteral("{\n\tpluginVersion = %1;\n\t%2 = { // %3\n")
            .arg(LWPropertyList::quotedString(d.value(QStringLiteral("pluginVersion")).toString()),
                 LWPropertyList::quotedString(signature), name);
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (it.key() == QLatin1String("name") || it.key() == QLatin1String("signature")) {
            continue;
        }
        text += QStringLiteral("\t\t%1 = %2;\n")
                    .arg(LWPropertyList::quotedString(it.key()),
                         LWPropertyList::quotedString(it.value()));
    }
    text += QStringLiteral("\t};\n}\n");
    QDir().mkpath(dir);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        return LWFormat::format("Cannot write %@: %@", path, file.errorString());
    }
    Logger::logWithLevel(Logger::Debug, "new application setting: %@", text);
    reloadSettings();
    return std::nullopt;
}

QString LWAppSettings::applicationSettingsOverrideDiagnosticInfo() {
    appSettingsDictionary();
    const QString dir = folder();
    QString out = LWFormat::format("folder: %@\n", dir);
    const QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
    out += files.isEmpty() ? QStringLiteral("files: none\n")
                           : LWFormat::format("files: %@\n", files.join(u", "));
    const auto& sources = settingsState().sources;
    if (sources.isEmpty()) {
        out += QStringLiteral("overrides applied: none\n");
    } else {
        out += QStringLiteral("overrides applied (entry <- source file):\n");
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            out += LWFormat::format("  %@ <- %@\n", it.key(), it.value());
        }
    }
    return out;
}
