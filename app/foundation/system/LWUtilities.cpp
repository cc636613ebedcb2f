#include "foundation/system/LWUtilities.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <QStorageInfo>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/system/SystemLogging.h"
#include "foundation/text/LanguageDate.h"
#include "platform/Clock.h"
#include "platform/DesktopServices.h"
#include "platform/IdleTime.h"
#include "platform/SystemFacts.h"
#include "platform/WindowSystem.h"

namespace {

platform::DesktopServices utilityServices() {
    return platform::DesktopServices::current();
}

std::atomic<int> cachedDecimalVersion{0};
std::mutex computerIdMutex;
std::optional<QString> cachedComputerId;
std::mutex microMutex;
std::function<bool()> microLauncher;

// Compares two texts the way a person reads version numbers: runs of digits
// by their value, other characters one by one, and a text that is a prefix of
// the other first.
int compareNumeric(QStringView a, QStringView b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i, endB = j;
            while (endA < a.size() && a[endA].isDigit()) {
                ++endA;
            }
            while (endB < b.size() && b[endB].isDigit()) {
                ++endB;
            }
            // Compare values without overflow: drop leading zeros, then the
            // longer run is larger, then digit by digit.
            QStringView runA = a.mid(i, endA - i), runB = b.mid(j, endB - j);
            while (runA.size() > 1 && runA[0] == QLatin1Char('0')) {
                runA = runA.mid(1);
            }
            while (runB.size() > 1 && runB[0] == QLatin1Char('0')) {
                runB = runB.mid(1);
            }
            if (runA.size() != runB.size()) {
                return runA.size() < runB.size() ? -1 : 1;
            }
            if (const int order = runA.compare(runB); order != 0) {
                return order < 0 ? -1 : 1;
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j] ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < a.size()) {
        return 1;
    }
    if (j < b.size()) {
        return -1;
    }
    return 0;
}

struct VersionParts {
    QStringView number;
    int stage = 5;  // a release ranks above every lettered stage
    QStringView stageNumber = u"0";
};

VersionParts splitVersion(QStringView text) {
    VersionParts parts;
    parts.number = text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isLetter()) {
            static const QString stages = QStringLiteral("pdabf");
            const qsizetype stage = stages.indexOf(text[i]);
            parts.number = text.left(i);
            parts.stage = stage < 0 ? 0 : int(stage);
            parts.stageNumber = text.mid(i + 1);
            break;
        }
    }
    return parts;
}

}  // namespace

QString LWUtilities::applicationName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString LWUtilities::versionString() {
    return QCoreApplication::applicationVersion();
}

// The build number's resource lives in the application library, which the
// program links statically: the linker keeps an object only when something
// names it, and nothing else names this one.
static void initBuildNumberResource() {
    Q_INIT_RESOURCE(buildnumber);
}

int LWUtilities::buildNumber() {
    initBuildNumberResource();
    QFile file(QStringLiteral(":/build.nr"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    bool ok = false;
    const int number = QString::fromUtf8(file.read(32)).trimmed().toInt(&ok);
    return ok && number >= 0 ? number : 0;
}

QString LWUtilities::plainVersionOf(const QString& text) {
    qsizetype length = 0;
    while (length < text.size() && (text[length].isDigit() || text[length] == QLatin1Char('.'))) {
        ++length;
    }
    return text.left(length);
}

QString LWUtilities::plainVersionString() {
    return plainVersionOf(versionString());
}

LWSystemVersion LWUtilities::threePartVersionFromOsRelease(const QString& osReleaseText) {
    LWSystemVersion version;
    for (QStringView line : QStringView(osReleaseText).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (!line.startsWith(QLatin1String("VERSION_ID="))) {
            continue;
        }
        QStringView value = line.mid(11);
        if (value.size() >= 2 &&
            (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        const QList<QStringView> parts = value.split(QLatin1Char('.'));
        std::uint16_t* fields[] = {&version.major, &version.minor, &version.fix};
        for (qsizetype i = 0; i < std::min<qsizetype>(parts.size(), 3); ++i) {
            bool ok = false;
            const uint number = parts[i].toUInt(&ok);
            if (!ok || number > 0xFFFF) {
                break;
            }
            *fields[i] = std::uint16_t(number);
        }
        break;
    }
    return version;
}

LWSystemVersion LWUtilities::threePartVersion() {
    return threePartVersionFromOsRelease(utilityServices().system->osReleaseText());
}

int LWUtilities::decimalSystemVersion() {
    int value = cachedDecimalVersion.load();
    if (value == 0) {
        const LWSystemVersion version = threePartVersion();
        value = version.major * 10000 + version.minor * 100 + version.fix;
        cachedDecimalVersion = value;
    }
    return value;
}

std::uint32_t LWUtilities::hexVersionOf(const LWSystemVersion& version) {
    if (version.major == 0 || version.major > 99)
        return 0;
    const std::uint32_t tens = version.major / 10;
    const std::uint32_t units = version.major % 10;
    const std::uint32_t minor = std::min<std::uint32_t>(version.minor, 9);
    const std::uint32_t fix = std::min<std::uint32_t>(version.fix, 9);
    return (tens << 12) | (units << 8) | (minor << 4) | fix;
}

std::uint32_t LWUtilities::hexSystemVersion() {
    return hexVersionOf(threePartVersion());
}

QString LWUtilities::localizedDateString(const QString& yearMonthDay) {
    const std::optional<QDateTime> date =
        DateExtensions::dateWithDefaultFormat(yearMonthDay + QStringLiteral(" 00:00:00 +0000"));
    if (!date || !date->isValid())
        return QString();
    // The day as written: shown in local time, midnight UTC would be the day
    // before everywhere west of Greenwich.
    return QLocale().toString(date->toUTC().date(), QLocale::ShortFormat);
}

bool LWUtilities::toolkitVersionAtLeast(double threshold, double version) {
    return version >= threshold;
}

namespace {

// The tests from Mavericks on say which level they compare against.
bool loggedToolkitVersionAtLeast(double threshold) {
    qCDebug(lcSystem, "AppKit version number = %1.1f", LWUtilities::toolkitVersionNumber);
    return LWUtilities::toolkitVersionAtLeast(threshold);
}

double wholeToolkitVersion() {
    return std::floor(LWUtilities::toolkitVersionNumber);
}

}  // namespace

bool LWUtilities::pantherOrOlder() {
    return wholeToolkitVersion() <= 743;
}
bool LWUtilities::leopardOrNewer() {
    return wholeToolkitVersion() > 824;
}
bool LWUtilities::snowleopardOrNewer() {
    return wholeToolkitVersion() >= 1038;
}
bool LWUtilities::lionOrNewer() {
    return toolkitVersionAtLeast(1138);
}
bool LWUtilities::mountainLionOrNewer() {
    return toolkitVersionAtLeast(1187);
}
bool LWUtilities::mavericksOrNewer() {
    return loggedToolkitVersionAtLeast(1265);
}
bool LWUtilities::yosemiteOrNewer() {
    return loggedToolkitVersionAtLeast(1343);
}
bool LWUtilities::elCapitanOrNewer() {
    return loggedToolkitVersionAtLeast(1404);
}
bool LWUtilities::sierraOrNewer() {
    return loggedToolkitVersionAtLeast(1490);
}
bool LWUtilities::highSierraOrNewer() {
    return loggedToolkitVersionAtLeast(1537.2);
}
bool LWUtilities::mojaveOrNewer() {
    return loggedToolkitVersionAtLeast(1639);
}
bool LWUtilities::catalinaOrNewer() {
    return loggedToolkitVersionAtLeast(1861);
}
bool LWUtilities::bigSurOrNewer() {
    return loggedToolkitVersionAtLeast(2000);
}
bool LWUtilities::montereyOrNewer() {
    return loggedToolkitVersionAtLeast(2080);
}
bool LWUtilities::venturaOrNewer() {
    return toolkitVersionAtLeast(2299);
}

QString LWUtilities::systemVersionString() {
    const LWSystemVersion version = threePartVersion();
    if (version.fix != 0) {
        return QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.fix);
    }
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}

int LWUtilities::compareVersionWithVersion(const QString& first, const QString& second) {
    const VersionParts a = splitVersion(first);
    const VersionParts b = splitVersion(second);
    if (const int order = compareNumeric(a.number, b.number); order != 0) {
        return order;
    }
    if (a.stage != b.stage) {
        return a.stage < b.stage ? -1 : 1;
    }
    return compareNumeric(a.stageNumber, b.stageNumber);
}

std::optional<QString> LWUtilities::uniqueComputerID() {
    std::lock_guard lock(computerIdMutex);
    if (!cachedComputerId) {
        const QString id = utilityServices().system->machineId();
        if (!id.isEmpty()) {
            cachedComputerId = id;
            qCDebug(lcSystem) << "unique computer ID:" << id;
        }
    }
    return cachedComputerId;
}

QString LWUtilities::computerModel() {
    return utilityServices().system->hardwareModel();
}

QString LWUtilities::processorType() {
    const QString machine = utilityServices().system->machine();
    return machine.isEmpty() ? QStringLiteral("?") : machine;
}

QString LWUtilities::processorTypeLetter() {
    const QString type = processorType();
    if (type.startsWith(QLatin1String("x86"))) {
        return rosettaMode() ? QStringLiteral("A") : QStringLiteral("I");
    }
    // 64-bit ARM calls itself aarch64 here.
    if (type.startsWith(QLatin1String("arm")) || type.startsWith(QLatin1String("aarch64"))) {
        return QStringLiteral("A");
    }
    return type;
}

bool LWUtilities::debugging() {
    return utilityServices().system->beingTraced();
}

bool LWUtilities::installationMode() {
    // Run from a temporary place (an unpacked download, a mounted image):
    // it will not be there at the next login.
    const QString path = QCoreApplication::applicationFilePath();
    return runningFromDistributionDisk() || path.startsWith(QLatin1String("/tmp/")) ||
           path.startsWith(QLatin1String("/var/tmp/"));
}

bool LWUtilities::darkAppearance() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return false;
    }
    const QPalette palette = QGuiApplication::palette();
    const bool dark = palette.color(QPalette::Window).lightness() <
                      palette.color(QPalette::WindowText).lightness();
    qCDebug(lcSystem) << "*** current appearance:" << dark;
    return dark;
}

bool LWUtilities::fullScreenMode() {
    return utilityServices().windows->activeWindowIsFullScreen();
}

double LWUtilities::idleTime() {
    return utilityServices().idle->idleSeconds();
}

namespace {

struct DoNotDisturbState {
    std::mutex mutex;
    std::optional<QDBusConnection> bus;  // the session bus unless a test set one
    std::optional<bool> answer;
    std::optional<platform::Clock::Monotonic> answeredAt;
    bool asking = false;
    // Moves on when a test sets another bus: an answer still on its way from
    // the bus before is not taken.
    std::uint64_t generation = 0;
};

DoNotDisturbState& doNotDisturbState() {
    static DoNotDisturbState* const state = new DoNotDisturbState;
    return *state;
}

bool inhibitedFromReply(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// Sends the question to the notification server without waiting for it: the
// caller is the main thread, which a slow or busy server must never hold (a
// sound after every expansion asks). The answer comes through the
// application's event loop; until then the last one stands. Called with the
// state's mutex held.
void askNotificationServerIsInhibited(DoNotDisturbState& state) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Notifications") << QStringLiteral("Inhibited");
    state.asking = true;
    const std::uint64_t generation = state.generation;
    // Owned by the application, so that one still waiting at the end goes
    // with it.
    QCoreApplication* application = QCoreApplication::instance();
    const bool onApplicationThread =
        application != nullptr && QThread::currentThread() == application->thread();
    auto* watcher = new QDBusPendingCallWatcher(state.bus->asyncCall(call),
                                                onApplicationThread ? application : nullptr);
    if (application != nullptr && !onApplicationThread) {
        watcher->moveToThread(application->thread());
    }
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [generation](QDBusPendingCallWatcher* finished) {
                         const bool inhibited = inhibitedFromReply(finished->reply());
                         finished->deleteLater();
                         DoNotDisturbState& state = doNotDisturbState();
                         std::lock_guard lock(state.mutex);
                         if (generation != state.generation) {
                             return;
                         }
                         state.asking = false;
                         state.answer = inhibited;
                         state.answeredAt = utilityServices().clock->now();
                         qCDebug(lcSystem, "notification server inhibited: %d", int(inhibited));
                     });
}

}  // namespace

bool LWUtilities::doNotDisturbMode() {
    DoNotDisturbState& state = doNotDisturbState();
    std::lock_guard lock(state.mutex);
    const auto now = utilityServices().clock->now();
    if (state.answer && state.answeredAt &&
        now - *state.answeredAt < std::chrono::milliseconds(kDoNotDisturbFreshnessMilliseconds)) {
        return *state.answer;
    }
    if (!state.bus) {
        state.bus = QDBusConnection::sessionBus();
    }
    if (!state.bus->isConnected()) {
        state.answer = false;
        state.answeredAt = now;
        return false;
    }
    if (!state.asking) {
        askNotificationServerIsInhibited(state);
    }
    return state.answer.value_or(false);
}

std::optional<bool> LWUtilities::lastNotificationServerAnswer() {
    DoNotDisturbState& state = doNotDisturbState();
    std::lock_guard lock(state.mutex);
    return state.answer;
}

void LWUtilities::setNotificationBusForTesting(const std::optional<QDBusConnection>& bus) {
    DoNotDisturbState& state = doNotDisturbState();
    std::lock_guard lock(state.mutex);
    state.bus = bus;
    state.answer.reset();
    state.answeredAt.reset();
    state.asking = false;
    ++state.generation;
}

bool LWUtilities::minuteInDNDRange(int now, long long start, long long end) {
    if (start < 0) {
        start += 1440;
    }
    if (end < 0) {
        end += 1440;
    }
    // C++'s % keeps the sign: bring anything still negative into the day.
    start = ((start % 1440) + 1440) % 1440;
    end = ((end % 1440) + 1440) % 1440;
    qCDebug(lcSystem, "DND corrected range: start=%lld, end=%lld", start, end);
    bool inRange = false;
    if (start < end) {
        inRange = start <= now && now < end;
    } else if (end < start) {
        inRange = now >= start || now < end;
    }
    qCDebug(lcSystem, "automatic dnd=%d", int(inRange));
    return inRange;
}

bool LWUtilities::currentTimeInDNDRangeStartMinutesEndMinutes(const QVariant& start,
                                                              const QVariant& end) {
    bool okStart = false, okEnd = false;
    if (!start.isValid() || !end.isValid()) {
        return false;
    }
    const long long startMinutes = start.toLongLong(&okStart);
    const long long endMinutes = end.toLongLong(&okEnd);
    if (!okStart || !okEnd) {
        return false;
    }
    const auto wall = utilityServices().clock->wallNow();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count(),
        Qt::LocalTime);
    const int now = local.time().hour() * 60 + local.time().minute();
    qCDebug(lcSystem, "DND now=%d, range: start=%lld, end=%lld", now, startMinutes, endMinutes);
    return minuteInDNDRange(now, startMinutes, endMinutes);
}

QString LWUtilities::fileSystemTypeFor(const QString& path) {
    const QStorageInfo storage(path);
    if (!storage.isValid()) {
        return QString();
    }
    return QString::fromUtf8(storage.fileSystemType());
}

std::optional<std::vector<pid_t>> LWUtilities::secureInputHolderPIDs(int* flag) {
    if (flag) {
        *flag = -1;
    }
    const auto windows = platform::DesktopServices::current().windows;
    const std::optional<bool> grabbed = windows->keyboardGrabbedByAnotherClient();
    if (!grabbed) {
        return std::nullopt;
    }
    std::vector<pid_t> holders;
    if (*grabbed) {
        // The server does not name the grabbing client; the prompt that
        // grabs the keyboard normally has the focus as well.
        const pid_t focused = windows->focusedProcessId();
        if (focused > 0) {
            holders.push_back(focused);
        }
    }
    if (flag) {
        *flag = *grabbed ? 1 : 0;
    }
    return holders;
}

std::optional<std::vector<LWProcess::Pointer>> LWUtilities::secureInputProcesses() {
    int flag = -1;
    const auto pids = secureInputHolderPIDs(&flag);
    if (flag != 1 || !pids) {
        return std::nullopt;
    }
    std::vector<LWProcess::Pointer> processes;
    for (pid_t pid : *pids) {
        LWProcess::Pointer process = LWProcess::processWithPID(pid);
        if (process && std::none_of(processes.begin(), processes.end(),
                                    [&](const auto& p) { return p->isEqual(process.get()); })) {
            processes.push_back(process);
        }
    }
    if (processes.empty()) {
        return std::nullopt;
    }
    return processes;
}

void LWUtilities::setMicroLauncher(std::function<bool()> launcher) {
    std::lock_guard lock(microMutex);
    microLauncher = std::move(launcher);
}

void LWUtilities::launchMicro(bool flag) {
    const bool fullScreen = fullScreenMode();
    qCDebug(lcSystem, "fullscreen: %d", int(fullScreen));
    if (fullScreen) {
        qCDebug(lcSystem, "avoid micro launch in full-screen mode");
        return;
    }
    const LWProcess::Pointer previous = LWProcess::frontProcess();
    std::function<bool()> launcher;
    {
        std::lock_guard lock(microMutex);
        launcher = microLauncher;
    }
    const auto isFront = [&previous] {
        const LWProcess::Pointer front = LWProcess::frontProcess();
        return previous ? (front && front->isEqual(previous.get())) : !front;
    };
    if (previous && launcher && launcher()) {
        int polls = 0;
        while (polls < 500 && isFront()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++polls;
        }
        qCDebug(lcSystem, "wait count (Micro) = %d", polls);
        previous->wakeUp();
        if (!flag) {
            previous->setFrontProcessFrontWindowOnly();
        }
        polls = 0;
        while (polls < 500 && !isFront()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++polls;
        }
        qCDebug(lcSystem, "wait count (front) = %d", polls);
    }
    if (previous) {
        previous->setFrontProcessFrontWindowOnly();
        previous->wakeUp();
    }
}
