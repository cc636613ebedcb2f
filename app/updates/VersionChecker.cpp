#include "updates/VersionChecker.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <QCoreApplication>
#include <QLocale>
#include <QStringDecoder>
#include <QTimeZone>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cmath>

#include "foundation/LWAppSettings.h"
#include "foundation/Logger.h"
#include "foundation/QMOptions.h"
#include "foundation/system/LWUtilities.h"
#include "foundation/text/LanguageDate.h"
#include "platform/Clock.h"
#include "platform/DesktopServices.h"
#include "platform/IdleTime.h"
#include "platform/SystemFacts.h"
#include "platform/WindowSystem.h"
#include "updates/ModelUsageSource.h"
#include "updates/UpdateSettings.h"
#include "updates/VersionFile.h"

namespace updates {

namespace {

constexpr double kWaitAfterFailure = 106200;  // 29.5 hours
constexpr double kFullScreenPostpone = 300;

// A Qt timer counts at most about 24 days; a monthly wait is covered in
// steps, and only the last one fires.
class QtUpdateTimer final : public UpdateTimer {
  public:
    QtUpdateTimer() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            if (remaining_ > 0) {
                startStep();
                return;
            }
            if (fired_) {
                fired_();
            }
        });
    }
    void arm(double seconds, std::function<void()> fired) override {
        timer_.stop();
        fired_ = std::move(fired);
        remaining_ = qint64(seconds * 1000);
        startStep();
    }
    void cancel() override {
        timer_.stop();
        remaining_ = 0;
    }

  private:
    void startStep() {
        constexpr qint64 kLongestStep = 7LL * 24 * 3600 * 1000;
        const qint64 step = std::min(remaining_, kLongestStep);
        remaining_ -= step;
        timer_.start(std::chrono::milliseconds(step));
    }
    QTimer timer_;
    std::function<void()> fired_;
    qint64 remaining_ = 0;
};

UsageFacts systemUsageFacts() {
    UsageFacts facts;
    facts.osRelease = platform::DesktopServices::current().system->osReleaseText();
    const QStringList languages = LocaleExtensions::preferredLanguagesWithoutRegions();
    facts.language = languages.isEmpty() ? QString() : languages.first();
    facts.crashes = numberOfCrashes(crashReportFolder());
    return facts;
}

class NoSets final : public UsageSource {
  public:
    std::vector<SetFigures> sets() override { return {}; }
};

}  // namespace

std::shared_ptr<UpdateTimer> makeEventLoopUpdateTimer() {
    return std::make_shared<QtUpdateTimer>();
}

UpdateHost updateHostFrom(LWDefaults& defaults) {
    QString text = defaults.stringForKeyDefaultValue(keys::updateServerHost, kDefaultUpdateHost);
    if (text.isEmpty()) {
        text = kDefaultUpdateHost;
    }
    UpdateHost result{text, -1};
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool ok = false;
        const int port = text.mid(colon + 1).toInt(&ok);
        if (ok && port > 0 && port < 65536) {
            result = {text.left(colon), port};
        }
    }
    return result;
}

FetchPolicy fetchPolicyFrom(LWDefaults& defaults) {
    const UpdateHost host = updateHostFrom(defaults);
    FetchPolicy policy;
    policy.host = host.host;
    policy.port = host.port;
    const QString authorities = defaults.stringForKey(keys::updateServerCertificates);
    if (!authorities.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(authorities, QSsl::Pem);
        if (extra.isEmpty()) {
            Logger::logWithLevel(Logger::Warning, "no certificates in %@", authorities);
        } else {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(extra);
            policy.ssl = ssl;
        }
    }
    return policy;
}

qint64 maxTextBytes(LWDefaults& defaults) {
    const qint64 value = defaults.integerForKeyDefaultValue(keys::updateMaxTextBytes, 0);
    return value > 0 ? value : kDefaultMaxTextBytes;
}

double secondsSetting(LWDefaults& defaults, const QString& key, double fallback) {
    const QVariant stored = defaults.objectForKey(key);
    if (!stored.isValid() || LWDefaults::isAbsentMarker(stored)) {
        return fallback;
    }
    // Strictly a number: a text such as "soon" is not read as 0 seconds.
    std::optional<double> seconds;
    if (stored.typeId() == QMetaType::QString) {
        bool number = false;
        const double value = stored.toString().trimmed().toDouble(&number);
        if (number) {
            seconds = value;
        }
    } else {
        seconds = LWDefaults::doubleValue(stored);
    }
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
        Logger::logWithLevel(Logger::Warning, "%@ is not a number of seconds: %@", key, stored);
        return fallback;
    }
    return std::min(*seconds, kLongestSettingWait);
}

qint64 maxPackageBytes(LWDefaults& defaults) {
    const qint64 value = defaults.integerForKeyDefaultValue(keys::updateMaxPackageBytes, 0);
    return value > 0 ? value : kDefaultMaxPackageBytes;
}

// --- LWVersionChecker ------------------------------------------------------

LWVersionChecker::LWVersionChecker(CheckerEnvironment environment)
    : environment_(std::move(environment)) {
    defaults_ = environment_.defaults ? environment_.defaults : &LWDefaults::userDefaults();
    if (!environment_.clock) {
        ownedClock_ = platform::DesktopServices::current().clock;
        environment_.clock = ownedClock_.get();
    }
    if (!environment_.timer) {
        environment_.timer = makeEventLoopUpdateTimer();
    }
    if (!environment_.server) {
        environment_.server = std::make_shared<HttpsUpdateServer>(fetchPolicyFrom(*defaults_));
    }
    if (!environment_.usage) {
        environment_.usage = std::make_shared<NoSets>();
    }
    if (!environment_.facts) {
        environment_.facts = systemUsageFacts;
    }
    if (environment_.currentVersion.isEmpty()) {
        environment_.currentVersion = LWUtilities::versionString();
    }
    if (environment_.systemVersion.isEmpty()) {
        environment_.systemVersion = LWUtilities::systemVersionString();
    }
    launchDate_ = wallNow();
    Logger::logWithLevel(Logger::Trace, "Init version checker");
    defaults_->addObserver(this);
}

LWVersionChecker::~LWVersionChecker() {
    defaults_->removeObserver(this);
    environment_.timer->cancel();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void LWVersionChecker::start() {
    updateTimer();
    checkNowOnlyOnceAndMonce(false, true);
}

QDateTime LWVersionChecker::wallNow() const {
    const auto since = environment_.clock->wallNow().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), QTimeZone::utc());
}

std::chrono::nanoseconds LWVersionChecker::bootNow() const {
    if (environment_.bootTime) {
        return environment_.bootTime();
    }
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

bool LWVersionChecker::hasOption(const QString& key) {
    return environment_.hasOption ? environment_.hasOption(key) : QMOptions::hasOption(key);
}

double LWVersionChecker::updateInterval() {
    switch (defaults_->integerForKey(keys::updateInterval)) {
        case 1: return 86400;
        case 2: return 604800;
        case 3: return minuteCheckEnabled() ? 60 : 2419200;
        default: return 0;
    }
}

bool LWVersionChecker::minuteCheckEnabled() {
    return defaults_->integerForKey(keys::monthlyMinute) != 0;
}

void LWVersionChecker::defaultChanged(const QString& key) {
    if (key == keys::updateInterval) {
        Logger::logWithLevel(Logger::Trace, "update interval changed");
        updateTimer();
    } else if (key == keys::monthlyMinute) {
        Logger::logWithLevel(Logger::Trace, "monthly minute changed");
        updateTimer();
    }
}

void LWVersionChecker::updateTimer() {
    const double interval = updateInterval();
    if (interval == 0) {
        retriggerTimerAfterDelay(0);
        return;
    }
    ++updateTimerCallCount_;
    const double minimumWait = updateTimerCallCount_ <= 10   ? 0
                               : updateTimerCallCount_ <= 20 ? 60
                               : updateTimerCallCount_ <= 30 ? 3600
                                                             : 86400;
    const QDateTime now = wallNow();
    const QVariant stored = defaults_->objectForKey(keys::lastUpdateCheck);
    std::optional<QString> last;
    if (stored.isValid() && !LWDefaults::isAbsentMarker(stored)) {
        if (stored.typeId() == QMetaType::QString) {
            last = stored.toString();
        } else {
            Logger::logWithLevel(Logger::Trace, "*** unexpected %@ stored in %@ — ignoring",
                                 stored, keys::lastUpdateCheck);
        }
    }
    Logger::logWithLevel(Logger::Trace, "last update: %@", last.value_or(QStringLiteral("(null)")));
    QDateTime due = now.addSecs(-1);
    if (last && *last != QLatin1String("...")) {
        if (const auto parsed = DateExtensions::dateWithDefaultFormat(*last)) {
            const double wait = availableVersion() ? interval : kWaitAfterFailure;
            due = parsed->addMSecs(qint64(wait * 1000));
        } else {
            Logger::logWithLevel(Logger::Trace, "last update string %@ cannot be parsed", *last);
        }
    }
    if (const double delay = delayAfterLaunching(); delay > 0) {
        due = std::max(due, launchDate_.addMSecs(qint64(delay * 1000)));
    }
    const double sinceNow = double(now.msecsTo(due)) / 1000.0;
    Logger::logWithLevel(Logger::Trace, "since now: %1.1f", sinceNow);
    const double wait = std::max(sinceNow, minimumWait);
    Logger::logWithLevel(Logger::Trace, "nextCheckInterval: %f", wait);
    if (wait < 0.5 && checkRunning_) {
        // Called from a completion (a throttled check, say): a check asked
        // for now would be dropped and nothing would be armed, so the
        // schedule would stop. Come back once the throttle has passed.
        const double sinceStart =
            double(bootNow().count() - lastCheckStartTime_) / 1e9;
        retriggerTimerAfterDelay(std::max(1.0, minimumIdleTimeBeforeUpdateCheck() - sinceStart));
    } else if (wait < 0.5) {
        checkNow(false);
    } else {
        retriggerTimerAfterDelay(wait);
    }
}

void LWVersionChecker::retriggerTimerAfterDelay(double seconds) {
    Logger::logWithLevel(Logger::Trace, "Waiting for update check: %1.1f sec", seconds);
    std::lock_guard guard(timerLock_);
    environment_.timer->cancel();
    if (seconds > 0) {
        environment_.timer->arm(seconds, [this] { checkTimerFired(); });
    }
}

void LWVersionChecker::checkTimerFired() {
    Logger::logWithLevel(Logger::Trace, "checkTimerFired");
    const double need0 = minimumIdleTimeBeforeUpdateCheck();
    if (need0 > 0) {
        const double idle = environment_.idleTime
                                ? environment_.idleTime()
                                : platform::DesktopServices::current().idle->idleSeconds();
        const double reduction = minimumIdleReduction_;
        minimumIdleReduction_ += 5;
        if (idle > 0) {
            // Never below 15 s, unless the requirement itself is lower.
            const double requirement = std::max(std::min(15.0, need0), need0 - reduction);
            if (idle < requirement) {
                retriggerTimerAfterDelay(requirement - idle);
                return;
            }
        }
    }
    const bool fullScreen = environment_.fullScreen
                                ? environment_.fullScreen()
                                : platform::DesktopServices::current()
                                      .windows->activeWindowIsFullScreen();
    if (fullScreen && defaults_->boolForKeyDefaultValue(keys::checkForUpdatesInFullScreenMode, true)) {
        Logger::logWithLevel(Logger::Trace, "full screen; postpone update check (%1.0f)",
                             kFullScreenPostpone);
        retriggerTimerAfterDelay(kFullScreenPostpone);
        return;
    }
    minimumIdleReduction_ = 0;
    checkNow(false);
}

void LWVersionChecker::checkNowOnlyOnceAndMonce(bool forced, bool countersOnly) {
    if (checkRunning_) {
        return;
    }
    if (countersOnly && !defaults_->boolForKey(keys::shareInfoWithDevelopers)) {
        return;  // the counters are all it would do, and they stay home
    }
    checkRunning_ = true;
    Logger::logWithLevel(Logger::Trace, "checkNow:%d onlyStats:%d", int(forced), int(countersOnly));
    const bool threadForced = countersOnly ? false : forced;
    if (worker_.joinable()) {
        worker_.join();  // the previous check thread has posted its completion
    }
    // The address reads hidden options, which live in the rule model: ask
    // here on the main thread, not on the worker.
    const QUrl pad = padURL();
    // The counters' figures are read here on the main thread, where the
    // sets live; the worker only formats the copy.
    if (defaults_->boolForKey(keys::shareInfoWithDevelopers)) {
        usageSnapshot_ = std::make_shared<UsageSnapshot>(*environment_.usage);
    } else {
        usageSnapshot_.reset();
    }
    if (environment_.synchronousChecks) {
        threadedCheck(threadForced, countersOnly, pad);
        return;
    }
    worker_ = std::thread([this, threadForced, countersOnly, pad] {
        threadedCheck(threadForced, countersOnly, pad);
    });
}

void LWVersionChecker::threadedCheck(bool forced, bool countersOnly, const QUrl& pad) {
    const std::int64_t now = bootNow().count();
    const std::int64_t need = std::int64_t(minimumIdleTimeBeforeUpdateCheck() * 1e9);
    if (!forced && lastCheckStartTime_ != 0 && now > lastCheckStartTime_ &&
        now - lastCheckStartTime_ < need) {
        Logger::logWithLevel(Logger::Trace, "throttling frequent version check (%f secs elapsed)",
                             double(now - lastCheckStartTime_) / 1e9);
    } else {
        lastCheckStartTime_ = now;
        Logger::logWithLevel(Logger::Trace, "checking %@", pad.toString());
        if (forced) {
            defaults_->setStringForKey(QStringLiteral("..."), keys::lastUpdateCheck);
        }
        if (environment_.pauseBeforeCounters > 0) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(qint64(environment_.pauseBeforeCounters * 1000)));
        }
        callMonceURL();
        callOnceURL();
        if (!countersOnly) {
            std::optional<VersionFileValues> values;
            const FetchResult fetched = environment_.server->fetch(pad, maxTextBytes(*defaults_));
            if (fetched.data) {
                values = readVersionFile(*fetched.data);
            } else {
                Logger::logWithLevel(Logger::Trace, "version file not fetched: %@", fetched.error);
            }
            storeVersionFileOutcome(*defaults_, values, environment_.systemVersion, wallNow(),
                                    pad.toString());
        }
    }
    QMetaObject::invokeMethod(this, [this] { checkCompleted(); }, Qt::QueuedConnection);
}

void LWVersionChecker::checkCompleted() {
    const auto available = availableVersion();
    Logger::logWithLevel(Logger::Trace, "version check completed; current=%@; available= %@",
                         currentVersion(), available.value_or(QStringLiteral("(null)")));
    if (available) {
        if (LWUtilities::compareVersionWithVersion(currentVersion(), *available) < 0) {
            showNewVersionAlert();
        } else {
            setSkipThisVersion(false);
        }
    }
    updateTimer();
    checkRunning_ = false;
    Q_EMIT checkCompletedSignal();
}

QString LWVersionChecker::usageQuery() {
    if (!usageSnapshot_) {
        UsageSnapshot snapshot(*environment_.usage);
        return statisticsURLParameter(snapshot, *defaults_, environment_.facts());
    }
    return statisticsURLParameter(*usageSnapshot_, *defaults_, environment_.facts());
}

void LWVersionChecker::callMonceURL() {
    // Counters go out only when the user agreed to share.
    if (!defaults_->boolForKey(keys::shareInfoWithDevelopers)) {
        return;
    }
    const QString base = monceURL();
    if (base.isEmpty()) {
        return;
    }
    const QString month = wallNow().toString(QStringLiteral("yyyy-MM"));
    const QString previous = defaults_->stringForKey(keys::monce);
    Logger::logWithLevel(Logger::Trace, "monce prev = %@, now = %@", previous, month);
    if (previous == month) {
        return;
    }
    const QUrl url(base + QString::fromLatin1(QUrl::toPercentEncoding(currentVersion())) +
                       monceSuffix(),
                   QUrl::StrictMode);
    Logger::logWithLevel(Logger::Trace, "monthly counter call (%tu characters)",
                         std::size_t(url.toString().size()));
    const FetchResult result = environment_.server->fetch(url, maxTextBytes(*defaults_));
    if (!result.data) {
        Logger::logWithLevel(Logger::Trace, "monce error: %@", result.error);
        return;
    }
    Logger::logWithLevel(Logger::Trace, "got count data: %tu bytes", std::size_t(result.data->size()));
    defaults_->setStringForKey(month, keys::monce);
    defaults_->setStringForKey(checkTimeText(wallNow()), keys::lastMaintenance);
    defaults_->synchronize();
}

void LWVersionChecker::callOnceURL() {
    if (!defaults_->boolForKey(keys::shareInfoWithDevelopers)) {
        return;
    }
    const QString base = counterURL();
    if (base.isEmpty()) {
        return;
    }
    const QString key = QStringLiteral("V#") + currentVersion();
    const QVariant stored = defaults_->objectForKey(key);
    Logger::logWithLevel(Logger::Trace, "count (%@) = %@", key, stored);
    if (stored.isValid() && !LWDefaults::isAbsentMarker(stored)) {
        return;
    }
    const QUrl url(base + QString::fromLatin1(QUrl::toPercentEncoding(currentVersion())) +
                       onceSuffix(),
                   QUrl::StrictMode);
    const FetchResult result = environment_.server->fetch(url, maxTextBytes(*defaults_));
    if (!result.data) {
        Logger::logWithLevel(Logger::Trace, "once error: %@", result.error);
        return;
    }
    Logger::logWithLevel(Logger::Trace, "got count data: %tu bytes", std::size_t(result.data->size()));
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString answer = decoder(*result.data);
    if (decoder.hasError()) {
        answer = QStringLiteral("unknown");
    }
    defaults_->setStringForKey(answer, key);
    defaults_->synchronize();
}

QString LWVersionChecker::currentVersion() const {
    return environment_.currentVersion;
}

std::optional<QString> LWVersionChecker::availableVersion() {
    const QVariant value = defaults_->objectForKey(keys::lastCurrentVersion);
    if (!value.isValid() || LWDefaults::isAbsentMarker(value)) {
        return std::nullopt;
    }
    if (value.isNull()) {
        Logger::logWithLevel(Logger::Trace, "*** nil version object");
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QString) {
        Logger::logWithLevel(Logger::Trace, "*** unexpected version object: %@ (%@)", value,
                             QString::fromLatin1(value.typeName()));
    }
    return value.toString();
}

QString LWVersionChecker::releaseDateString() {
    const QString stored = defaults_->stringForKey(keys::lastReleaseDate);
    if (stored.isEmpty()) {
        return QStringLiteral("???");
    }
    const auto date =
        DateExtensions::dateWithDefaultFormat(stored + QStringLiteral(" 09:00:00 +0100"));
    if (!date) {
        Logger::logWithLevel(Logger::Trace, "release date string %@ cannot be parsed", stored);
        return QStringLiteral("???");
    }
    return QLocale().toString(date->date(), QLocale::LongFormat);
}

bool LWVersionChecker::betaVersionAvailable() {
    if (!defaults_->boolForKey(keys::checkForBetaVersions)) {
        return false;
    }
    const QString version = availableVersion().value_or(QString());
    return std::any_of(version.begin(), version.end(), [](QChar c) {
        return c == QLatin1Char('d') || c == QLatin1Char('a') || c == QLatin1Char('b') ||
               c == QLatin1Char('f');
    });
}

QString LWVersionChecker::downloadURL() {
    return betaVersionAvailable() ? downloadBetaURL() : downloadFinalURL();
}

QString LWVersionChecker::packageName() {
    const QString name = defaults_->stringForKey(keys::lastPackageName);
    return isPlainPackageName(name) ? name : QString();
}
QString LWVersionChecker::packageSHA256() {
    return defaults_->stringForKey(keys::lastPackageSHA256);
}
QString LWVersionChecker::packageSignature() {
    return defaults_->stringForKey(keys::lastPackageSignature);
}

void LWVersionChecker::setSkipThisVersion(bool skip) {
    if (skip) {
        const auto version = availableVersion();
        defaults_->setObjectForKey(version ? QVariant(*version) : QVariant(), keys::versionToSkip);
    } else {
        defaults_->setStringForKey(QString(), keys::versionToSkip);
    }
}

bool LWVersionChecker::shouldSkipVersion() {
    if (canSkipVersion()) {
        const auto available = availableVersion();
        if (!available) {
            return true;
        }
        const QString skip = defaults_->stringForKey(keys::versionToSkip);
        if (!skip.isEmpty() && skip == *available) {
            return true;
        }
    }
    setSkipThisVersion(false);
    return false;
}

void LWVersionChecker::downloadAndInstallUpdate() {
    Logger::logWithLevel(Logger::Trace, "downloadAndInstallUpdate must be overridden");
}

void LWVersionChecker::showNewVersionAlert() {
    if (shouldSkipVersion() || !availableVersion()) {
        return;
    }
    const QString available = *availableVersion();
    NewVersionAlert alert;
    alert.messageText = QStringLiteral("A newer version of %1 is available.").arg(applicationName());
    alert.informativeText =
        QStringLiteral("The latest version of %1 is %2 (released on %3). You have version %4.")
            .arg(applicationName(), available, releaseDateString(), currentVersion());
    if (const auto extra = extraExplanation()) {
        alert.informativeText += QStringLiteral("\n\n") + *extra;
    }
    alert.downloadButton = QStringLiteral("Download");
    alert.skipButton = QStringLiteral("Skip Version %1").arg(available);
    alert.notNowButton = QStringLiteral("Not Now");
    alert.whatsNewButton = QStringLiteral("What's New?");
    const auto presenter = environment_.presenter;
    if (!presenter || presenter->showsOtherSheet()) {
        return;  // the next check that finds the version offers it again
    }
    presenter->present(alert, [this](int result) { handleAlertResult(result); });
}

void LWVersionChecker::handleAlertResult(int result) {
    Logger::logWithLevel(Logger::Trace, "alert result: %zd", std::int64_t(result));
    if (result == AlertDownload) {
        downloadAndInstallUpdate();
    } else if (result == AlertSkip) {
        setSkipThisVersion(true);
    } else if (result == AlertNotNow) {
    } else if (result >= AlertWhatsNew) {
        showWhatsNew();
    } else {
        Logger::logWithLevel(Logger::Trace, "unknown version alert button %zd", std::int64_t(result));
    }
}

QString LWVersionChecker::versionStatusMessage() {
    const QVariant stored = defaults_->objectForKey(keys::lastUpdateCheck);
    if (!stored.isValid() || LWDefaults::isAbsentMarker(stored)) {
        return {};
    }
    const QString text = stored.toString();
    if (text == QLatin1String("...")) {
        return text;
    }
    const auto date = DateExtensions::dateWithDefaultFormat(text);
    if (!date) {
        Logger::logWithLevel(Logger::Trace, "last update string %@ cannot be parsed", text);
        return {};
    }
    const QString datePart = date->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const auto available = availableVersion();
    if (!available) {
        return QStringLiteral("Last check on %1 failed.").arg(datePart);
    }
    if (available->isEmpty()) {
        return QStringLiteral("Last check on %1.").arg(datePart);
    }
    if (LWUtilities::compareVersionWithVersion(currentVersion(), *available) < 0) {
        return QStringLiteral("Last check on %1: New version %2 is available. You have version %3.")
            .arg(datePart, *available, currentVersion());
    }
    return QStringLiteral("Last check on %1: %2 %3 is up-to-date.")
        .arg(datePart, applicationName(), currentVersion());
}

bool LWVersionChecker::updateAvailable() {
    const QString last = defaults_->stringForKey(keys::lastUpdateCheck);
    const auto available = availableVersion();
    return !last.isEmpty() && last != QLatin1String("...") && available && !available->isEmpty() &&
           LWUtilities::compareVersionWithVersion(currentVersion(), *available) < 0;
}

// --- QMVersionChecker ------------------------------------------------------

QMVersionChecker::QMVersionChecker(CheckerEnvironment environment)
    : LWVersionChecker(std::move(environment)) {}

QMVersionChecker& QMVersionChecker::checker() {
    static QMVersionChecker* shared = [] {
        LWDefaults& defaults = LWDefaults::userDefaults();
        if (!defaults.objectForKey(keys::updateInterval).isValid()) {
            defaults.setIntegerForKey(kDefaultUpdateInterval, keys::updateInterval);
        }
        auto* checker = new QMVersionChecker(CheckerEnvironment{});
        checker->start();
        return checker;
    }();
    return *shared;
}

double QMVersionChecker::delayAfterLaunching() {
    return secondsSetting(defaults(), keys::updateDelayAfterLaunch, kDefaultDelayAfterLaunch);
}

double QMVersionChecker::minimumIdleTimeBeforeUpdateCheck() {
    return secondsSetting(defaults(), keys::updateIdleBeforeCheck, kDefaultIdleBeforeCheck);
}

bool QMVersionChecker::minuteCheckEnabled() {
    return hasOption(QStringLiteral(" month=minute"));
}

void QMVersionChecker::checkNow(bool forced) {
    LWVersionChecker::checkNow(forced);
    updateAppSettingsPlist();
}

QString QMVersionChecker::serverAddress() {
    const UpdateHost host = updateHostFrom(defaults());
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host.host);
    if (host.port > 0) {
        url.setPort(host.port);
    }
    url.setPath(QStringLiteral("/"));
    return url.toString();
}

QUrl QMVersionChecker::padURL() {
    const bool beta = defaults().boolForKey(keys::checkForBetaVersions);
    const bool test = hasOption(QStringLiteral(" vcktest"));
    const QString path = beta ? (test ? QStringLiteral("downloads/beta/quillmate/quillmate-test.xml")
                                      : QStringLiteral("downloads/beta/quillmate/quillmatev.xml"))
                              : (test ? QStringLiteral("vcktest/quillmate.xml")
                                      : QStringLiteral("vck/quillmate.xml"));
    return QUrl(serverAddress() + path);
}

QString QMVersionChecker::whatsNewURL() {
    return serverAddress() + (defaults().boolForKey(keys::checkForBetaVersions)
                                  ? QStringLiteral("downloads/beta/quillmate/whatsnew/")
                                  : QStringLiteral("whatsnew/quillmate/"));
}

QString QMVersionChecker::downloadBetaURL() {
    const QString name = packageName();
    return name.isEmpty() ? QString() : serverAddress() + QStringLiteral("downloads/beta/quillmate/") + name;
}

QString QMVersionChecker::downloadFinalURL() {
    const QString name = packageName();
    return name.isEmpty() ? QString()
                          : serverAddress() + QStringLiteral("downloads/products/quillmate/") + name;
}

std::optional<QString> QMVersionChecker::extraExplanation() {
    return QStringLiteral("To disable further checks for new versions, see Quillmate's preferences.");
}

void QMVersionChecker::setActions(std::function<void()> download, std::function<void()> whatsNew) {
    downloadAction_ = std::move(download);
    whatsNewAction_ = std::move(whatsNew);
}

void QMVersionChecker::downloadAndInstallUpdate() {
    if (downloadAction_) {
        downloadAction_();
    } else {
        LWVersionChecker::downloadAndInstallUpdate();
    }
}

void QMVersionChecker::showWhatsNew() {
    if (whatsNewAction_) {
        whatsNewAction_();
    }
}

void QMVersionChecker::updateAppSettingsPlist() {
    QString version = currentVersion();
    if (version.endsWith(QLatin1Char('s'))) {
        version.chop(1);
    }
    const QString address = serverAddress() + QStringLiteral("autoupdate/quillmate/autoupdate") +
                            QString::fromLatin1(QUrl::toPercentEncoding(version)) +
                            QStringLiteral(".plist");
    Logger::logWithLevel(Logger::Trace, "updateAppSettingsPlist, URL=%@", address);
    if (environment().updateAppSettings) {
        environment().updateAppSettings(address);
        return;
    }
    LWAppSettings::setUpdateHost(updateHostFrom(defaults()).host);
    LWAppSettings::updateWithRemoteData(address);
}

}  // namespace updates
