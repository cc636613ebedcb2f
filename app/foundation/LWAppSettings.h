#pragma once
// Per-application behaviour settings: one global dictionary merged from the
// application's resource file, override files in the "Application Settings"
// folder and a downloaded update file, and the entry that fits one process
// (by window class or executable name, identifier prefixes, name prefixes and
// version), on top of a platform-wide or default entry.
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "foundation/QMURLCommands.h"
#include "platform/Clock.h"

// What a lookup needs of a process; `fromProcess` reads it from the process
// model, tests write it directly.
class LWProcess;

struct LWAppSettingsProcessInfo {
    QString identifier;  // the window class, else the executable name
    QString signature;   // a four-character code, "????" when unknown
    QString name;
    QString platform;  // "Cocoa", "Java", ...
    QString version;
    int majorVersion = 0;

    static LWAppSettingsProcessInfo fromProcess(LWProcess& process);
    bool operator==(const LWAppSettingsProcessInfo&) const = default;
};

class LWAppSettings {
  public:
    using Origin = QMURLOrigin;

    using FetchDone = std::function<void(std::optional<QByteArray> data, const QString& error)>;
    using Fetcher = std::function<void(const QUrl& url, qint64 maxBytes, FetchDone done)>;

    struct Environment {
        QString resourcePath;   // the AppSettings property list
        QString folder;         // empty: <data>/Application Settings
        QString systemVersion;  // empty: LWUtilities::systemVersionString()
        QString appVersion;     // empty: the application's version without a trailing "s"
        // The https host update files come from: the update check's server,
        // set when the update check starts. Empty until then, and every
        // download is refused with a warning that no update host is set.
        QString updateHost;
        // The user's setting for a name (registration defaults included);
        // empty: LWDefaults::userDefaults().
        std::function<std::optional<QVariant>(const QString&)> userDefault;
        const platform::Clock* clock = nullptr;  // nullptr: the system clock
        Fetcher fetch;                           // empty: an https GET
        // Asks the user to allow a change that came from outside.
        std::function<bool(const QString& question)> confirm;
    };

    static constexpr qint64 kMaxUpdateBytes = 1024 * 1024;
    static constexpr int kDownloadIntervalSeconds = 60;

    // Replaces the environment and forgets everything built from the old one
    // (the global dictionary, the cached instance, the download time).
    static void setEnvironment(Environment environment);
    // Sets only the https host update files may come from (the update
    // check does this when it starts), keeping the rest of the environment.
    static void setUpdateHost(const QString& host);
    static QString folder();
    static QString updateFileName();  // "autoupdate<version>.plist"

    static QVariantMap appSettingsDictionary();
    static std::shared_ptr<LWAppSettings> settingsForFrontApplication();
    static std::shared_ptr<LWAppSettings> settingsForProcessInfo(
        const LWAppSettingsProcessInfo& info);
    // The settings of the process the key names (its identity, such as pid
    // and start time), built from describe() the first time and kept until
    // the settings are reloaded: afterwards a lock and a map read.
    static std::shared_ptr<LWAppSettings> settingsForProcessKey(
        const QString& key, const std::function<LWAppSettingsProcessInfo()>& describe);
    static constexpr std::size_t kCachedProcesses = 256;
    static void reloadSettings();
    // Answers whether a download was started.
    static bool updateWithRemoteData(const QString& urlText);
    static std::optional<QString> addAppSettingFromURL(const QUrl& url, Origin origin);
    static QString applicationSettingsOverrideDiagnosticInfo();

    // The user's setting for a name in the shared settings store.
    static std::optional<QVariant> userDefaultsValue(const QString& name);

    // The boolean rule shared by per-application values and "override".
    static bool boolValue(const QVariant& value);

    explicit LWAppSettings(LWAppSettingsProcessInfo process);

    const LWAppSettingsProcessInfo& process() const { return process_; }
    const QVariantMap& settings() const { return settings_; }
    QString applicationName() const { return process_.name; }
    QString description() const;

    QVariant objectForKey(const QString& key) const;
    std::optional<QString> stringForKey(const QString& key) const;
    bool boolForKeyIfAbsent(const QString& key, bool fallback) const;
    bool boolForKey(const QString& key) const { return boolForKeyIfAbsent(key, false); }
    std::int32_t intForKeyIfAbsent(const QString& key, std::int32_t fallback) const;
    std::int64_t integerForKeyIfAbsent(const QString& key, std::int64_t fallback) const;
    std::uint64_t unsignedIntegerForKeyIfAbsent(const QString& key, std::uint64_t fallback) const;
    float floatForKeyIfAbsent(const QString& key, float fallback) const;
    double doubleForKeyIfAbsent(const QString& key, double fallback) const;
    std::int32_t intForKeyMinimumKeyIfAbsent(const QString& key, const QString& minimumKey,
                                             std::int32_t fallback) const;
    float floatForKeyMinimumKeyIfAbsent(const QString& key, const QString& minimumKey,
                                        float fallback) const;
    double doubleForKeyMinimumKeyIfAbsent(const QString& key, const QString& minimumKey,
                                          double fallback) const;

  private:
    void loadSettings();
    double minimumKeyValue(const QString& key, const QString& minimumKey, double fallback) const;

    LWAppSettingsProcessInfo process_;
    QVariantMap settings_;
};
