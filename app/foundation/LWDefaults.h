#pragma once
// The application's one access point to the user's persistent settings. The
// values live in $XDG_CONFIG_HOME/Quillmate/settings.json (see
// LWDefaultsFile); the store keeps a cache of every value it has seen, offers
// typed getters with an explicit fallback and setters that encode each type in
// one fixed way, registers the default values built into the application,
// renames keys of older versions, imports values from other applications'
// settings on the first launch, counts launches, and announces every change of
// a key it watches with the notification "LWDefault Changed".
//
// Encodings: integers are stored as decimal text, floating-point numbers as
// the text of the number, booleans as the numbers 1 and 0, a missing string as
// the empty text. Reading a boolean takes "YES" in any case as true and
// otherwise the integer value of the text ("3" is true, "true" is false).
#include <QRecursiveMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/QMNotificationCenter.h"

// Stands for a key known to be absent, in the cache and in copyCurrentValues.
struct LWAbsentMarker {
    bool operator==(const LWAbsentMarker&) const { return true; }
};
Q_DECLARE_METATYPE(LWAbsentMarker)

// The receiving side of "LWDefault Changed". A class that reacts to settings
// changes derives from this, registers with LWDefaults::addObserver and
// overrides defaultChanged, which runs later on the main thread from the event
// loop, whichever thread made the change. Destroying the observer ends its
// registrations and drops changes still on their way to it.
class LWDefaultObserver {
  public:
    LWDefaultObserver();
    virtual ~LWDefaultObserver();
    LWDefaultObserver(const LWDefaultObserver&) = delete;
    LWDefaultObserver& operator=(const LWDefaultObserver&) = delete;

    // Takes the key from the notification and schedules defaultChanged with
    // it on the main thread without waiting.
    void defaultChangeNotification(const QMNotification& notification);
    virtual void defaultChanged(const QString& key);

  private:
    std::shared_ptr<LWDefaultObserver*> alive_;
};

class LWDefaultsWriter;

class LWDefaults {
  public:
    // Reads the values of another application's settings ("suite"), or
    // nothing when there are none.
    using SuiteReader = std::function<std::optional<QVariantMap>(const QString& suite)>;
    // Reads the built-in default values, or nothing when they cannot be read.
    using BundleReader = std::function<std::optional<QVariantMap>()>;

    struct Options {
        QString directory;          // empty: QMPaths::configDirectory()
        BundleReader bundleReader;  // empty: the defaults built into the application
        SuiteReader suiteReader;    // empty: <XDG_CONFIG_HOME>/<suite>/settings.json
    };

    static const QString fileName;           // "settings.json"
    static const QString launchCountKey;     // "launch count"
    static const QString oldLaunchCountKey;  // "launchCount"

    // The shared store; the first call creates it and runs loadInitialValues.
    static LWDefaults& userDefaults();

    explicit LWDefaults(Options options = {});
    ~LWDefaults();
    LWDefaults(const LWDefaults&) = delete;
    LWDefaults& operator=(const LWDefaults&) = delete;

    // Start: renames older keys, registers the defaults, remembers the
    // defaults' keys, counts the launch and imports on the first launch.
    void loadInitialValues();

    QVariant objectForKey(const QString& key);
    // Stores the value, or removes the key for an invalid QVariant.
    void setObjectForKey(const QVariant& value, const QString& key);

    QString stringForKeyDefaultValue(const QString& key, const QString& fallback);
    QString stringForKey(const QString& key) { return stringForKeyDefaultValue(key, QString("")); }
    void setStringForKey(const QString& value, const QString& key);

    bool boolForKeyDefaultValue(const QString& key, bool fallback);
    bool boolForKey(const QString& key) { return boolForKeyDefaultValue(key, false); }
    void setBoolForKey(bool value, const QString& key);

    std::int32_t integerForKeyDefaultValue(const QString& key, std::int32_t fallback);
    std::int32_t integerForKey(const QString& key) { return integerForKeyDefaultValue(key, 0); }
    void setIntegerForKey(std::int32_t value, const QString& key);

    float floatForKeyDefaultValue(const QString& key, float fallback);
    float floatForKey(const QString& key) { return floatForKeyDefaultValue(key, 0.0f); }
    void setFloatForKey(float value, const QString& key);

    double doubleForKeyDefaultValue(const QString& key, double fallback);
    double doubleForKey(const QString& key) { return doubleForKeyDefaultValue(key, 0.0); }
    void setDoubleForKey(double value, const QString& key);

    // A copy of the cache, absent markers included.
    QVariantMap copyCurrentValues();
    void setValues(const QVariantMap& values);
    // Changes are written on a worker shortly after they are made (a burst
    // of changes in one write). This writes what is pending now and answers
    // whether the file is up to date.
    bool synchronize();
    // How many times the settings file was written (tests).
    int fileWriteCount() const;

    std::int32_t launchCount() { return integerForKey(launchCountKey); }
    // Hidden options are answered elsewhere (the "Extras" set).
    bool hasOption(const QString&) { return false; }

    void addObserver(LWDefaultObserver* observer);
    void removeObserver(LWDefaultObserver* observer);

    // The problem met when the settings file was read (damaged, unreadable),
    // or a null text. Meant for the user: a settings window shows it.
    QString loadProblem() const;
    QString filePath() const { return path_; }

    // A copy of the settings file as this store read it, kept beside it
    // ("settings.json.damaged-<time>") before values read from it are reset:
    // the copy a damaged file already got when it was read, else one made
    // now from the bytes read (the file itself may have been written since).
    // Empty when no copy could be made or nothing was read.
    QString keepCopyOfFileAsRead();
    // The bytes read are no longer needed for a copy (after the start's
    // check of the values).
    void forgetFileAsRead();

    // Why the last write of the settings file failed; a null text when it
    // worked or none was needed.
    QString saveProblem() const;
    // Told once, on the main thread, when the settings cannot be written
    // (a folder without write permission): the reason. Told again only
    // after a write worked in between. A failure met before the reporter is
    // set is told when it is set.
    void setSaveFailureReporter(std::function<void(const QString& reason)> reporter);

    static QVariant absentMarker();
    static bool isAbsentMarker(const QVariant& value);

    // Whether a value is a number of any width, or a boolean (which the
    // store reads as 1 or 0).
    static bool isNumberOrBool(const QVariant& value);
    // The store's typed readings of one value, as the getters apply them.
    static std::optional<bool> boolValue(const QVariant& value);
    static std::optional<std::int32_t> integerValue(const QVariant& value);
    static std::optional<double> doubleValue(const QVariant& value);
    static std::optional<QString> stringValue(const QVariant& value);

    // The built-in default values.
    static std::optional<QVariantMap> builtInDefaultValues();

  private:
    // The save failures and their telling; its own lock, taken by the
    // writer's thread, which must never wait for lock_.
    struct SaveFailures {
        std::mutex mutex;
        QString problem;
        bool told = false;
        std::function<void(const QString&)> reporter;
    };
    std::optional<QVariantMap> defaultValues();
    void registerDefaultValues(const QVariantMap& values);
    bool importDefaults(const QVariantMap& entry);
    void rememberObjectForKey(const QVariant& value, const QString& key);
    void postNotificationForKey(const QString& key);
    // What the settings database answers: the user's value, else the
    // registered default.
    std::optional<QVariant> databaseValue(const QString& key) const;
    void saveLocked();
    static void noteSaveResult(const std::shared_ptr<SaveFailures>& state, const QString& failure);
    static void deliverSaveFailure(std::function<void(const QString&)> reporter,
                                   const QString& failure);

    Options options_;
    QString path_;
    mutable QRecursiveMutex lock_;
    QVariantMap persistent_;    // the user's values, as in the file
    QVariantMap registration_;  // the registered defaults, never written
    QVariantMap valueDict_;     // the cache; its keys are the watched keys
    std::optional<QVariantMap> bundle_;
    bool bundleRead_ = false;
    QString loadProblem_;
    bool fileUnreadable_ = false;
    QByteArray bytesRead_;  // until forgetFileAsRead
    QString damagedCopy_;   // the copy kept when the file was read, if any
    std::shared_ptr<SaveFailures> saveFailures_ = std::make_shared<SaveFailures>();
    int batchDepth_ = 0;
    bool dirty_ = false;
    // Created with the store; writes the file off the caller's thread.
    std::unique_ptr<LWDefaultsWriter> writer_;
};
