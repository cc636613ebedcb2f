#include "foundation/LWDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QThread>

#include <climits>
#include <cmath>
#include <typeinfo>

#include "foundation/LWDefaultsFile.h"
#include "foundation/LWDefaultsWriter.h"
#include "foundation/LWLogRedaction.h"
#include "foundation/Logger.h"
#include "foundation/QMPaths.h"

const QString LWDefaults::fileName = QStringLiteral("settings.json");
const QString LWDefaults::launchCountKey = QStringLiteral("launch count");
const QString LWDefaults::oldLaunchCountKey = QStringLiteral("launchCount");

namespace {

const QString translateKey = QStringLiteral("translate");
const QString importKey = QStringLiteral("import");
const QString nilText = QStringLiteral("<nil>");

// A value as log lines show it: "<nil>" for the absent marker, secrets
// hidden, long values cut.
QString shown(const QString& key, const QVariant& value) {
    if (!value.isValid() || LWDefaults::isAbsentMarker(value)) {
        return nilText;
    }
    // The expansion context (abbreviations, typed text, variables) and the
    // values typed into input forms are what the user typed: only their size
    // is logged.
    if (key == QLatin1String("expansionContext") || key == QLatin1String("editedPlaceholders")) {
        return QStringLiteral("<%1 entries>").arg(value.toMap().size());
    }
    return LWLogRedaction::redactedSettingValue(key, value);
}

QString shownMap(const QVariantMap& map) {
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        parts.append(it.key() + QStringLiteral(" = ") + shown(it.key(), it.value()));
    }
    return LWLogRedaction::shortened(
        QLatin1Char('{') + parts.join(QStringLiteral("; ")) + QLatin1Char('}'), 2000);
}

// The leading decimal integer of a text, as a 32-bit value: blanks skipped,
// an optional sign, digits up to the first other character; 0 when there are
// none; clamped to the 32-bit range.
std::int32_t leadingInteger(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9');
         ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The leading decimal number of a text; 0 when it has none.
double leadingDouble(const QString& text) {
    static const QRegularExpression number(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch()) {
        return 0.0;
    }
    bool ok = false;
    const double value = match.captured(0).trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

std::int32_t clampToInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<std::int32_t>(
        std::clamp(std::trunc(value), double(INT_MIN), double(INT_MAX)));
}

std::optional<QVariantMap> suiteFromConfigFolder(const QString& suite) {
    // A suite names a folder beside our own; anything that could leave the
    // configuration folder is refused.
    if (suite.isEmpty() || suite.contains(QLatin1Char('/')) || suite == QLatin1String(".") ||
        suite == QLatin1String("..")) {
        return std::nullopt;
    }
    const QString path = QFileInfo(QMPaths::configDirectory()).absolutePath() + QLatin1Char('/') +
                         suite + QLatin1Char('/') + LWDefaults::fileName;
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    LWDefaultsFile::Loaded loaded = LWDefaultsFile::load(path);
    return loaded.values;
}

}  // namespace

// ---------------------------------------------------------------- observer

LWDefaultObserver::LWDefaultObserver() : alive_(std::make_shared<LWDefaultObserver*>(this)) {}

LWDefaultObserver::~LWDefaultObserver() {
    QMNotificationCenter::defaultCenter().removeObserver(this);
    alive_.reset();
}

void LWDefaultObserver::defaultChangeNotification(const QMNotification& notification) {
    const QString key = notification.userInfo.value(QStringLiteral("key")).toString();
    if (Logger::isEnabled(Logger::Trace)) {
        Logger::logWithLevel(Logger::Trace, "change notification: {key = %@; value = %@}", key,
                             LWLogRedaction::redactedSettingValue(
                                 key, notification.userInfo.value(QStringLiteral("value"))));
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        defaultChanged(key);  // no event loop to defer to: a tool without one
        return;
    }
    std::weak_ptr<LWDefaultObserver*> alive = alive_;
    QMetaObject::invokeMethod(
        application,
        [alive, key]() {
            if (std::shared_ptr<LWDefaultObserver*> observer = alive.lock()) {
                (*observer)->defaultChanged(key);
            }
        },
        Qt::QueuedConnection);
}

void LWDefaultObserver::defaultChanged(const QString& key) {
    Logger::logWithLevel(Logger::Trace, "*** unhandled default change (%@) in %@", key,
                         LWFormat::className(typeid(*this)));
}

// ---------------------------------------------------------------- store

LWDefaults& LWDefaults::userDefaults() {
    // Created once and kept to the end of the process: observers and queued
    // notifications may still reach it while the application quits.
    static LWDefaults* shared = [] {
        auto* store = new LWDefaults();
        store->loadInitialValues();
        return store;
    }();
    return *shared;
}

LWDefaults::LWDefaults(Options options) : options_(std::move(options)) {
    const QString directory =
        options_.directory.isEmpty() ? QMPaths::configDirectory() : options_.directory;
    path_ = directory + QLatin1Char('/') + fileName;
    writer_ = std::make_unique<LWDefaultsWriter>(
        path_, LWDefaultsWriter::kCoalesceDelay,
        [failures = std::weak_ptr<SaveFailures>(saveFailures_)](const QString& failure) {
            if (std::shared_ptr<SaveFailures> state = failures.lock()) {
                noteSaveResult(state, failure);
            }
        });
    LWDefaultsFile::Loaded loaded = LWDefaultsFile::load(path_);
    if (loaded.refused) {
        LWDefaultsFile::setAside(path_, loaded);
    } else if (!loaded.damagedCopy.isEmpty()) {
        // That copy holds the file as it was, byte for byte.
        damagedCopy_ = loaded.damagedCopy;
    } else {
        bytesRead_ = std::move(loaded.bytes);
    }
    persistent_ = std::move(loaded.values);
    loadProblem_ = loaded.problem;
    fileUnreadable_ = loaded.unreadable;
    if (fileUnreadable_) {
        // Told with the problem of the start; a change is answered with it.
        const std::lock_guard failures(saveFailures_->mutex);
        saveFailures_->problem =
            QStringLiteral("the settings file could not be read at start and is not written over");
        saveFailures_->told = true;
    }
    if (!loadProblem_.isEmpty()) {
        Logger::logWithLevel(Logger::Error, "%@", loadProblem_);
        // Rewrite the file from what was kept, so that the next start reads a
        // sound file; the damaged one stays beside it.
        if (!fileUnreadable_) {
            dirty_ = true;
            saveLocked();
            writer_->flush();
        }
    }
}

LWDefaults::~LWDefaults() {
    QMutexLocker guard(&lock_);
    if (dirty_) {
        saveLocked();
    }
    writer_.reset();  // writes what is pending
}

QString LWDefaults::loadProblem() const {
    QMutexLocker guard(&lock_);
    return loadProblem_;
}

QString LWDefaults::keepCopyOfFileAsRead() {
    QMutexLocker guard(&lock_);
    if (damagedCopy_.isEmpty() && !bytesRead_.isEmpty()) {
        damagedCopy_ = LWDefaultsFile::keepBytes(path_, bytesRead_);
        bytesRead_.clear();
    }
    return damagedCopy_;
}

void LWDefaults::forgetFileAsRead() {
    QMutexLocker guard(&lock_);
    bytesRead_ = QByteArray();
}

QString LWDefaults::saveProblem() const {
    const std::lock_guard lock(saveFailures_->mutex);
    return saveFailures_->problem;
}

void LWDefaults::noteSaveResult(const std::shared_ptr<SaveFailures>& state,
                                const QString& failure) {
    std::function<void(const QString&)> reporter;
    {
        const std::lock_guard lock(state->mutex);
        state->problem = failure;
        if (failure.isNull()) {
            state->told = false;
            return;
        }
        if (state->told || !state->reporter) {
            return;
        }
        state->told = true;
        reporter = state->reporter;
    }
    deliverSaveFailure(std::move(reporter), failure);
}

void LWDefaults::deliverSaveFailure(std::function<void(const QString&)> reporter,
                                    const QString& failure) {
    // Always from the event loop: a write fails on the writer's thread, or
    // inside a change whose caller holds locks of its own.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        reporter(failure);
        return;
    }
    QMetaObject::invokeMethod(
        application, [reporter = std::move(reporter), failure] { reporter(failure); },
        Qt::QueuedConnection);
}

void LWDefaults::setSaveFailureReporter(std::function<void(const QString& reason)> reporter) {
    QString pending;
    {
        const std::lock_guard lock(saveFailures_->mutex);
        saveFailures_->reporter = reporter;
        if (!reporter || saveFailures_->problem.isNull() || saveFailures_->told) {
            return;
        }
        saveFailures_->told = true;
        pending = saveFailures_->problem;
    }
    deliverSaveFailure(std::move(reporter), pending);
}

QVariant LWDefaults::absentMarker() {
    return QVariant::fromValue(LWAbsentMarker{});
}

bool LWDefaults::isAbsentMarker(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<LWAbsentMarker>();
}

std::optional<QVariantMap> LWDefaults::defaultValues() {
    if (!bundleRead_) {
        bundleRead_ = true;
        bundle_ = options_.bundleReader ? options_.bundleReader() : builtInDefaultValues();
        if (bundle_) {
            Logger::logWithLevel(Logger::Trace, "UserDefaults: %@", shownMap(*bundle_));
        } else {
            Logger::logWithLevel(Logger::Trace, "*** Could not read UserDefaults: %@",
                                 options_.bundleReader ? "(given reader)" : "(built-in)");
        }
    }
    return bundle_;
}

void LWDefaults::registerDefaultValues(const QVariantMap& values) {
    Logger::logWithLevel(Logger::Trace, "default values: %@", shownMap(values));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        registration_.insert(it.key(), it.value());
    }
}

void LWDefaults::loadInitialValues() {
    QMutexLocker guard(&lock_);
    ++batchDepth_;
    const QVariantMap bundle = defaultValues().value_or(QVariantMap());

    // Keys of older versions, before the defaults are registered, so that only
    // values the user really stored are carried over.
    const QVariantMap translate = bundle.value(translateKey).toMap();
    for (auto it = translate.cbegin(); it != translate.cend(); ++it) {
        const QString& key = it.key();
        const QString oldKey = it.value().toString();
        if (persistent_.contains(key)) {
            Logger::logWithLevel(Logger::Trace, "new key already exists: %@ = %@", key,
                                 shown(key, persistent_.value(key)));
        } else if (!oldKey.isEmpty() && persistent_.contains(oldKey)) {
            const QVariant value = persistent_.value(oldKey);
            Logger::logWithLevel(Logger::Trace, "translating \"%@\" -> \"%@\" = existing(%@)",
                                 oldKey, key, shown(key, value));
            persistent_.insert(key, value);
            dirty_ = true;
        } else if (bundle.contains(key)) {
            const QVariant value = bundle.value(key);
            Logger::logWithLevel(Logger::Trace, "translating \"%@\" -> \"%@\" = default(%@)",
                                 oldKey, key, shown(key, value));
            persistent_.insert(key, value);
            dirty_ = true;
        } else {
            Logger::logWithLevel(Logger::Trace, "translating \"%@\" -> \"%@\" = no value", oldKey,
                                 key);
        }
    }

    if (!bundle.isEmpty()) {
        registerDefaultValues(bundle);
    }

    QVariantList importList;
    bool hasImportList = false;
    for (auto it = bundle.cbegin(); it != bundle.cend(); ++it) {
        const std::optional<QVariant> value = databaseValue(it.key());
        if (!value) {
            continue;
        }
        if (it.key() == importKey) {
            importList = value->toList();
            hasImportList = true;
        } else if (it.key() != translateKey) {
            rememberObjectForKey(*value, it.key());
        }
    }

    std::int32_t count = integerForKey(launchCountKey);
    if (count == 0) {
        count = integerForKey(oldLaunchCountKey);
    }
    setIntegerForKey(count + 1, launchCountKey);

    if (count == 0 && hasImportList) {
        for (const QVariant& entry : importList) {
            if (importDefaults(entry.toMap())) {
                break;
            }
        }
    }
    --batchDepth_;
    saveLocked();
    // The start's own changes (renamed keys, the launch count) are on disk
    // before anything else runs.
    writer_->flush();
    Logger::logWithLevel(Logger::Trace, "initialized: %@", shownMap(valueDict_));
}

bool LWDefaults::importDefaults(const QVariantMap& entry) {
    const QString suite = entry.value(QStringLiteral("suite")).toString();
    const QVariant keysValue = entry.value(QStringLiteral("keys"));
    if (suite.isEmpty() || keysValue.typeId() != QMetaType::QVariantMap) {
        return false;
    }
    const SuiteReader reader = options_.suiteReader ? options_.suiteReader : suiteFromConfigFolder;
    const QVariantMap suiteValues = reader(suite).value_or(QVariantMap());
    // The view searches the user's own values, then the suite, then the
    // registered defaults.
    auto viewValue = [&](const QString& key) -> std::optional<QVariant> {
        if (persistent_.contains(key)) {
            return persistent_.value(key);
        }
        if (suiteValues.contains(key)) {
            return suiteValues.value(key);
        }
        if (registration_.contains(key)) {
            return registration_.value(key);
        }
        return std::nullopt;
    };
    bool imported = false;
    const QVariantMap keys = keysValue.toMap();
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        const std::optional<QVariant> value = viewValue(it.value().toString());
        if (!value) {
            continue;
        }
        Logger::logWithLevel(Logger::Trace, "import %@ = %@", it.key(), shown(it.key(), *value));
        setObjectForKey(*value, it.key());
        imported = true;
    }
    return imported;
}

std::optional<QVariant> LWDefaults::databaseValue(const QString& key) const {
    auto it = persistent_.constFind(key);
    if (it != persistent_.cend()) {
        return it.value();
    }
    it = registration_.constFind(key);
    if (it != registration_.cend()) {
        return it.value();
    }
    return std::nullopt;
}

QVariant LWDefaults::objectForKey(const QString& key) {
    QMutexLocker guard(&lock_);
    QVariant answer;
    auto cached = valueDict_.constFind(key);
    if (cached != valueDict_.cend()) {
        if (!isAbsentMarker(cached.value())) {
            answer = cached.value();
        }
    } else if (std::optional<QVariant> value = databaseValue(key)) {
        rememberObjectForKey(*value, key);
        answer = *value;
    }
    if (Logger::isEnabled(Logger::Trace)) {
        Logger::logWithLevel(Logger::Trace, "object \"%@\" = %@", key, shown(key, answer));
    }
    return answer;
}

void LWDefaults::setObjectForKey(const QVariant& value, const QString& key) {
    QMutexLocker guard(&lock_);
    QVariant stored = value;
    if (stored.typeId() == QMetaType::Float) {
        stored = QVariant(static_cast<double>(value.toFloat()));
    }
    if (stored.isValid() && !isAbsentMarker(stored)) {
        persistent_.insert(key, stored);
    } else {
        stored = QVariant();
        persistent_.remove(key);
    }
    dirty_ = true;
    if (batchDepth_ == 0) {
        saveLocked();
    }
    // The database reports the change of a watched key at once, with the value
    // it now answers (after a removal: the registered default, if any).
    if (valueDict_.contains(key)) {
        const QVariant now = databaseValue(key).value_or(QVariant());
        if (Logger::isEnabled(Logger::Trace)) {
            Logger::logWithLevel(Logger::Trace, "DEFAULT changed: %@, change=%@", key,
                                 shown(key, now));
        }
        rememberObjectForKey(now, key);
        postNotificationForKey(key);
    }
    rememberObjectForKey(stored, key);
}

void LWDefaults::rememberObjectForKey(const QVariant& value, const QString& key) {
    if (!valueDict_.contains(key)) {
        Logger::logWithLevel(Logger::Trace, "register new key \"%@\"", key);
    }
    const QVariant cached = value.isValid() ? value : absentMarker();
    if (Logger::isEnabled(Logger::Trace)) {
        Logger::logWithLevel(Logger::Trace, "set \"%@\" to %@", key, shown(key, cached));
    }
    valueDict_.insert(key, cached);
}

void LWDefaults::postNotificationForKey(const QString& key) {
    QVariant value = valueDict_.value(key);
    if (!value.isValid() || isAbsentMarker(value)) {
        value = nilText;
    }
    if (Logger::isEnabled(Logger::Trace)) {
        Logger::logWithLevel(Logger::Trace, "post notification \"%@\" = %@", key,
                             shown(key, value));
    }
    QMNotificationCenter::defaultCenter().postNotification(
        LWDefaultChangedNotification, this,
        QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
}

void LWDefaults::saveLocked() {
    if (!dirty_) {
        return;
    }
    if (fileUnreadable_) {
        // Writing now would replace values we could not read.
        return;
    }
    // The writer takes a copy (shared until one side changes it) and
    // reports a failed write itself.
    writer_->schedule(persistent_);
    dirty_ = false;
}

bool LWDefaults::synchronize() {
    QMutexLocker guard(&lock_);
    saveLocked();
    return writer_->flush() && !fileUnreadable_;
}

int LWDefaults::fileWriteCount() const {
    return writer_->writeCount();
}

QVariantMap LWDefaults::copyCurrentValues() {
    QMutexLocker guard(&lock_);
    return valueDict_;
}

void LWDefaults::setValues(const QVariantMap& values) {
    QMutexLocker guard(&lock_);
    ++batchDepth_;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        setObjectForKey(it.value(), it.key());
    }
    --batchDepth_;
    if (batchDepth_ == 0) {
        saveLocked();
    }
}

void LWDefaults::addObserver(LWDefaultObserver* observer) {
    Logger::logWithLevel(Logger::Trace, "observer added: %@",
                         LWFormat::className(typeid(*observer)));
    QMNotificationCenter::defaultCenter().addObserver(
        observer, LWDefaultChangedNotification, this,
        [observer](const QMNotification& n) { observer->defaultChangeNotification(n); });
}

void LWDefaults::removeObserver(LWDefaultObserver* observer) {
    QMNotificationCenter::defaultCenter().removeObserver(observer, LWDefaultChangedNotification,
                                                         this);
}

// ---------------------------------------------------------------- typed values

bool LWDefaults::isNumberOrBool(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Float:
        case QMetaType::Double:
            return true;
        default:
            return false;
    }
}

std::optional<QString> LWDefaults::stringValue(const QVariant& value) {
    if (!value.isValid() || isAbsentMarker(value)) {
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    return LWFormat::describe(value);
}

std::optional<bool> LWDefaults::boolValue(const QVariant& value) {
    if (!value.isValid() || isAbsentMarker(value)) {
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::QString &&
        value.toString().compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (std::optional<std::int32_t> number = integerValue(value)) {
        return *number != 0;
    }
    return false;
}

std::optional<std::int32_t> LWDefaults::integerValue(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) {
        return leadingInteger(value.toString());
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? 1 : 0;
    }
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        return clampToInt32(value.toDouble());
    }
    if (isNumberOrBool(value)) {
        if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
            return static_cast<std::int32_t>(
                std::min<qulonglong>(value.toULongLong(), static_cast<qulonglong>(INT_MAX)));
        }
        return static_cast<std::int32_t>(
            std::clamp<qlonglong>(value.toLongLong(), INT_MIN, INT_MAX));
    }
    return std::nullopt;
}

std::optional<double> LWDefaults::doubleValue(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) {
        return leadingDouble(value.toString());
    }
    if (isNumberOrBool(value)) {
        return value.toDouble();
    }
    return std::nullopt;
}

QString LWDefaults::stringForKeyDefaultValue(const QString& key, const QString& fallback) {
    return stringValue(objectForKey(key)).value_or(fallback);
}

void LWDefaults::setStringForKey(const QString& value, const QString& key) {
    setObjectForKey(QVariant(value.isNull() ? QString(QLatin1String("")) : value), key);
}

bool LWDefaults::boolForKeyDefaultValue(const QString& key, bool fallback) {
    return boolValue(objectForKey(key)).value_or(fallback);
}

void LWDefaults::setBoolForKey(bool value, const QString& key) {
    setObjectForKey(QVariant(static_cast<qlonglong>(value ? 1 : 0)), key);
}

std::int32_t LWDefaults::integerForKeyDefaultValue(const QString& key, std::int32_t fallback) {
    return integerValue(objectForKey(key)).value_or(fallback);
}

void LWDefaults::setIntegerForKey(std::int32_t value, const QString& key) {
    setObjectForKey(QVariant(QString::number(value)), key);
}

float LWDefaults::floatForKeyDefaultValue(const QString& key, float fallback) {
    const std::optional<double> value = doubleValue(objectForKey(key));
    return value ? static_cast<float>(*value) : fallback;
}

void LWDefaults::setFloatForKey(float value, const QString& key) {
    setObjectForKey(QVariant(QString::number(static_cast<double>(value), 'g', 7)), key);
}

double LWDefaults::doubleForKeyDefaultValue(const QString& key, double fallback) {
    return doubleValue(objectForKey(key)).value_or(fallback);
}

void LWDefaults::setDoubleForKey(double value, const QString& key) {
    setObjectForKey(QVariant(QString::number(value, 'g', 16)), key);
}
