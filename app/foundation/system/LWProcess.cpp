#include "foundation/system/LWProcess.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "foundation/QMHooks.h"
#include "foundation/system/SystemLogging.h"
#include "platform/Clock.h"
#include "platform/DesktopServices.h"
#include "platform/ProcessSource.h"
#include "platform/WindowSystem.h"

using namespace std::chrono_literals;

namespace {

// How long a snapshot is answered without a new read.
constexpr auto frontFreshness = 100ms;
constexpr auto focusedFreshness = 100ms;
constexpr auto focusedFailedFreshness = 50ms;
constexpr auto focusDisableFreshness = 2s;

struct Snapshot {
    std::mutex mutex;
    bool read = false;  // false until the first refresh has stored a value
    platform::Clock::Monotonic time{};
    pid_t pid = -1;
    bool failed = true;
    bool disabled = false;
    bool pending = false;
    // The process the last read pid resolved to: asking for the process of a
    // pid reads /proc, which the keystroke path must not pay for every key.
    // Kept until the pid changes or the desktop reports a change.
    LWProcess::Pointer resolved;

    void clear() {
        std::lock_guard lock(mutex);
        resolved.reset();
        read = false;
        time = {};
        pid = -1;
        failed = true;
        disabled = false;
        pending = false;
    }
};

struct ProcessState {
    // The cache is reached from any thread (the snapshot refreshes resolve
    // their processes on workers), so it has a lock of its own.
    std::mutex cacheMutex;
    std::unordered_map<LWProcessSerialNumber, LWProcess::Pointer, LWProcessSerialNumberHash> cache;

    std::atomic<std::uint64_t> launchCount{0};
    std::mutex handlerMutex;
    platform::WindowSystem* handlerInstalledOn = nullptr;

    Snapshot front, focused, focusDisable;

    // What the owner of the keyboard's window published last, and its
    // process, resolved once per reading on the owner's thread.
    std::mutex publishedMutex;
    std::optional<LWFrontWindow> published;
    LWProcess::Pointer publishedProcess;

    std::mutex currentMutex;
    LWProcess::Pointer current;

    std::mutex hookMutex;
    LWProcess::Dispatcher dispatcher;
    std::function<bool()> setAssignmentsInUse;
    std::function<bool()> disableFocusedProcess;
};

ProcessState& state() {
    static ProcessState* s = new ProcessState;  // lives to the end, workers may still use it
    return *s;
}

void dispatch(std::function<void()> task) {
    LWProcess::Dispatcher dispatcher;
    {
        std::lock_guard lock(state().hookMutex);
        dispatcher = state().dispatcher;
    }
    if (dispatcher) {
        dispatcher(std::move(task));
    } else {
        QThreadPool::globalInstance()->start(std::move(task));
    }
}

bool callHook(std::function<bool()> ProcessState::*member, QMHooks::Hook which) {
    std::function<bool()> hook;
    {
        std::lock_guard lock(state().hookMutex);
        hook = state().*member;
    }
    if (!hook) {
        QMHooks::reportMissingUse(which);
        return false;
    }
    return hook();
}

platform::DesktopServices services() {
    return platform::DesktopServices::current();
}

void postChange(const QString& change) {
    LWProcessEvents* events = LWProcessEvents::instance();
    QMetaObject::invokeMethod(
        events, [events, change] { Q_EMIT events->processChanged(change); }, Qt::QueuedConnection);
}

// The process of the snapshot's pid, resolved once per pid.
LWProcess::Pointer resolve(Snapshot& snapshot, pid_t pid) {
    if (pid < 1) {
        return nullptr;
    }
    {
        std::lock_guard lock(snapshot.mutex);
        if (snapshot.resolved && snapshot.resolved->serialNumber().pid == pid) {
            return snapshot.resolved;
        }
    }
    LWProcess::Pointer process = LWProcess::processWithPID(pid);
    std::lock_guard lock(snapshot.mutex);
    if (snapshot.pid == pid || !snapshot.read) {
        snapshot.resolved = process;
    }
    return process;
}

// A desktop change (another window active, an application gone) makes the
// resolved process stale: the next question resolves its pid again.
void forgetResolved(Snapshot& snapshot) {
    std::lock_guard lock(snapshot.mutex);
    snapshot.resolved.reset();
}

void refreshFront() {
    const platform::DesktopServices desktop = services();
    const pid_t pid = desktop.windows->activeProcessId();
    Snapshot& snapshot = state().front;
    std::lock_guard lock(snapshot.mutex);
    snapshot.time = desktop.clock->now();
    snapshot.read = true;
    snapshot.pid = pid;
    snapshot.pending = false;
}

void refreshFocused() {
    const platform::DesktopServices desktop = services();
    const pid_t pid = desktop.windows->focusedProcessId();
    Snapshot& snapshot = state().focused;
    std::lock_guard lock(snapshot.mutex);
    snapshot.time = desktop.clock->now();
    snapshot.read = true;
    snapshot.failed = pid <= 0;
    snapshot.pid = pid;
    snapshot.pending = false;
}

void refreshFocusDisable() {
    const bool disabled =
        callHook(&ProcessState::disableFocusedProcess, QMHooks::Hook::DisableFocusedProcess);
    const platform::DesktopServices desktop = services();
    Snapshot& snapshot = state().focusDisable;
    std::lock_guard lock(snapshot.mutex);
    snapshot.time = desktop.clock->now();
    snapshot.read = true;
    snapshot.disabled = disabled;
    snapshot.pending = false;
}

}  // namespace

LWProcessEvents* LWProcessEvents::instance() {
    static LWProcessEvents* events = [] {
        auto* created = new LWProcessEvents;
        if (QCoreApplication* app = QCoreApplication::instance();
            app && created->thread() != app->thread()) {
            created->moveToThread(app->thread());
        }
        return created;
    }();
    return events;
}

// ---- class operations -------------------------------------------------------

void LWProcess::publishFront(const LWFrontWindow& front) {
    ProcessState& s = state();
    LWProcess::Pointer process;
    {
        std::lock_guard lock(s.publishedMutex);
        if (s.published && s.published->pid == front.pid && s.publishedProcess &&
            s.publishedProcess->isStillRunning()) {
            process = s.publishedProcess;
        }
    }
    // A new pid is resolved here, once, so that the questions on the
    // keystroke path never read /proc.
    if (!process && front.pid > 0) {
        process = processWithPID(front.pid);
    }
    std::lock_guard lock(s.publishedMutex);
    s.published = front;
    s.publishedProcess = process;
}

std::optional<LWFrontWindow> LWProcess::publishedFront() {
    std::lock_guard lock(state().publishedMutex);
    return state().published;
}

namespace {

// The process of the published front window (null for a window that names
// no process); nothing while no owner has published.
std::optional<LWProcess::Pointer> publishedProcess() {
    std::lock_guard lock(state().publishedMutex);
    if (!state().published) {
        return std::nullopt;
    }
    return state().publishedProcess;
}

}  // namespace

LWProcess::Pointer LWProcess::frontProcess() {
    if (std::optional<Pointer> published = publishedProcess()) {
        return *published;
    }
    const platform::DesktopServices desktop = services();
    const auto now = desktop.clock->now();
    Snapshot& snapshot = state().front;
    bool read = false;
    bool startRefresh = false;
    pid_t pid = -1;
    {
        std::lock_guard lock(snapshot.mutex);
        read = snapshot.read;
        pid = snapshot.pid;
        const bool fresh = read && now - snapshot.time < frontFreshness;
        if (!fresh && !snapshot.pending) {
            snapshot.pending = true;
            startRefresh = true;
        }
    }
    if (startRefresh) {
        dispatch(refreshFront);
    }
    if (!read) {
        // Nothing known yet: ask once on this thread rather than answer
        // nothing for the first keystroke.
        pid = desktop.windows->activeProcessId();
    }
    return resolve(snapshot, pid);
}

LWProcess::Pointer LWProcess::focusedProcess() {
    // On X11 the application in front and the one whose element has the
    // focus are both the owner of the window the keys go to.
    if (std::optional<Pointer> published = publishedProcess()) {
        return *published;
    }
    const platform::DesktopServices desktop = services();
    const auto now = desktop.clock->now();
    Snapshot& snapshot = state().focused;
    bool failed = true;
    bool startRefresh = false;
    pid_t pid = -1;
    {
        std::lock_guard lock(snapshot.mutex);
        failed = snapshot.failed;
        pid = snapshot.pid;
        const auto freshness = snapshot.failed ? focusedFailedFreshness : focusedFreshness;
        const bool fresh = snapshot.read && now - snapshot.time < freshness;
        if (!fresh && !snapshot.pending) {
            snapshot.pending = true;
            startRefresh = true;
        }
    }
    if (startRefresh) {
        dispatch(refreshFocused);
    }
    return failed ? nullptr : resolve(snapshot, pid);
}

bool LWProcess::shouldUseFocusedProcess() {
    const platform::DesktopServices desktop = services();
    const auto now = desktop.clock->now();
    Snapshot& snapshot = state().focusDisable;
    bool disabled = false;
    bool startRefresh = false;
    {
        std::lock_guard lock(snapshot.mutex);
        disabled = snapshot.disabled;
        if ((!snapshot.read || now - snapshot.time >= focusDisableFreshness) && !snapshot.pending) {
            snapshot.pending = true;
            startRefresh = true;
        }
    }
    if (startRefresh) {
        dispatch(refreshFocusDisable);
    }
    return !disabled &&
           callHook(&ProcessState::setAssignmentsInUse, QMHooks::Hook::SetAssignmentsInUse);
}

LWProcess::Pointer LWProcess::effectiveProcess() {
    if (shouldUseFocusedProcess()) {
        if (Pointer focused = focusedProcess()) {
            return focused;
        }
    }
    if (Pointer front = frontProcess()) {
        return front;
    }
    return currentProcess();
}

LWProcess::Pointer LWProcess::currentProcess() {
    std::lock_guard lock(state().currentMutex);
    if (!state().current) {
        installNotifications();
        state().current = processWithPID(services().processes->currentProcessId());
    }
    return state().current;
}

std::vector<LWProcess::Pointer> LWProcess::allProcesses() {
    installNotifications();
    std::vector<Pointer> processes;
    std::vector<pid_t> seen;
    for (const platform::ClientWindow& window : services().windows->clientWindows()) {
        if (window.pid <= 0 || std::find(seen.begin(), seen.end(), window.pid) != seen.end()) {
            continue;
        }
        seen.push_back(window.pid);
        if (Pointer process = processWithPID(window.pid)) {
            processes.push_back(process);
        }
    }
    if (Pointer self = currentProcess();
        self && std::find(seen.begin(), seen.end(), self->serialNumber().pid) == seen.end()) {
        processes.push_back(self);
    }
    return processes;
}

QString LWProcess::processListForDiagnosticsReport() {
    QStringList foreground, background;
    for (const Pointer& process : allProcesses()) {
        (process->isBackgroundOnly() ? background : foreground)
            .append(process->detailedDescription());
    }
    for (QStringList* list : {&foreground, &background}) {
        list->sort(Qt::CaseInsensitive);
        if (list->isEmpty()) {
            list->append(QStringLiteral("none"));
        }
    }
    return QStringLiteral("Foreground processes:\n%1\n\nBackground processes:\n%2\n")
        .arg(foreground.join(QLatin1Char('\n')), background.join(QLatin1Char('\n')));
}

LWProcess::Pointer LWProcess::processWithSerialNumber(LWProcessSerialNumber serialNumber) {
    if (Pointer cached = cachedProcessWithSerialNumber(serialNumber)) {
        return cached;
    }
    installNotifications();
    std::lock_guard lock(state().cacheMutex);
    auto& cache = state().cache;
    qCDebug(lcProcess, "before addToCache: %zu", cache.size());
    // Another thread may have added it since the lookup above.
    auto [it, added] = cache.try_emplace(serialNumber, nullptr);
    if (added) {
        it->second = std::make_shared<LWProcess>(serialNumber);
    }
    qCDebug(lcProcess, "after addToCache: %zu", cache.size());
    return it->second;
}

LWProcess::Pointer LWProcess::processWithPID(pid_t pid) {
    if (pid <= 0) {
        return nullptr;
    }
    const std::optional<platform::ProcessFacts> facts = services().processes->facts(pid);
    if (!facts || facts->ended) {
        return nullptr;
    }
    return processWithSerialNumber({pid, facts->startTicks});
}

LWProcess::Pointer LWProcess::processWithSignature(std::uint32_t signature) {
    // No process has a signature here; 0 would otherwise match the first one.
    if (signature == 0) {
        return nullptr;
    }
    for (const Pointer& process : allProcesses()) {
        if (process->signature() == signature) {
            return process;
        }
    }
    return nullptr;
}

LWProcess::Pointer LWProcess::processWithSignatureString(const QString& signature) {
    const QByteArray code = signature.toLatin1();
    if (code.size() != 4) {
        return nullptr;
    }
    const auto byte = [&code](int i) { return std::uint32_t(static_cast<unsigned char>(code[i])); };
    return processWithSignature(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
}

LWProcess::Pointer LWProcess::processWithIdentifier(const QString& identifier) {
    if (identifier.isEmpty()) {
        return nullptr;
    }
    for (const Pointer& process : allProcesses()) {
        if (process->identifier() == identifier) {
            return process;
        }
    }
    return nullptr;
}

LWProcess::Pointer LWProcess::cachedProcessWithSerialNumber(LWProcessSerialNumber serialNumber) {
    std::lock_guard lock(state().cacheMutex);
    const auto it = state().cache.find(serialNumber);
    return it == state().cache.end() ? nullptr : it->second;
}

void LWProcess::cleanupCache() {
    std::vector<Pointer> entries;
    {
        std::lock_guard lock(state().cacheMutex);
        qCDebug(lcProcess, "before cleanup: %zu", state().cache.size());
        for (const auto& [key, process] : state().cache) {
            entries.push_back(process);
        }
    }
    // Ask /proc outside the lock; remove only what was found ended.
    std::vector<LWProcessSerialNumber> ended;
    for (const Pointer& process : entries) {
        if (!process->isStillRunning()) {
            ended.push_back(process->serialNumber());
        }
    }
    std::vector<Pointer> released;  // destroyed after the lock is let go
    std::lock_guard lock(state().cacheMutex);
    for (const LWProcessSerialNumber& key : ended) {
        if (auto it = state().cache.find(key); it != state().cache.end()) {
            released.push_back(std::move(it->second));
            state().cache.erase(it);
        }
    }
    qCDebug(lcProcess, "after cleanup: %zu", state().cache.size());
}

std::size_t LWProcess::cacheSize() {
    std::lock_guard lock(state().cacheMutex);
    return state().cache.size();
}

void LWProcess::applicationStarted() {
    ++state().launchCount;
}
void LWProcess::applicationEnded() {
    ++state().launchCount;
}
std::uint64_t LWProcess::applicationLaunchStartEndCount() {
    return state().launchCount;
}

void LWProcess::installNotifications() {
    const platform::DesktopServices desktop = services();
    std::lock_guard lock(state().handlerMutex);
    if (state().handlerInstalledOn == desktop.windows.get()) {
        return;
    }
    state().handlerInstalledOn = desktop.windows.get();
    desktop.windows->setChangeHandler([](platform::DesktopChange change) {
        QString value;
        switch (change) {
            case platform::DesktopChange::Started:
                qCDebug(lcProcess, "***-- App started");
                applicationStarted();
                value = QStringLiteral("started");
                break;
            case platform::DesktopChange::Ended:
                qCDebug(lcProcess, "***-- App ended");
                forgetResolved(state().front);
                forgetResolved(state().focused);
                cleanupCache();
                applicationEnded();
                value = QStringLiteral("ended");
                break;
            case platform::DesktopChange::Front:
                forgetResolved(state().front);
                forgetResolved(state().focused);
                value = QStringLiteral("front");
                break;
        }
        postChange(value);
        qCDebug(lcProcess) << "*** process changed (" << value << ")";
    });
}

void LWProcess::setDispatcher(Dispatcher dispatcher) {
    std::lock_guard lock(state().hookMutex);
    state().dispatcher = std::move(dispatcher);
}

void LWProcess::setSetAssignmentsInUseHook(std::function<bool()> hook) {
    std::lock_guard lock(state().hookMutex);
    QMHooks::setInstalled(QMHooks::Hook::SetAssignmentsInUse, bool(hook));
    state().setAssignmentsInUse = std::move(hook);
}

void LWProcess::setDisableFocusedProcessHook(std::function<bool()> hook) {
    std::lock_guard lock(state().hookMutex);
    QMHooks::setInstalled(QMHooks::Hook::DisableFocusedProcess, bool(hook));
    state().disableFocusedProcess = std::move(hook);
}

void LWProcess::resetForTesting() {
    {
        std::lock_guard lock(state().cacheMutex);
        state().cache.clear();
    }
    {
        std::lock_guard lock(state().currentMutex);
        state().current.reset();
    }
    {
        std::lock_guard lock(state().handlerMutex);
        state().handlerInstalledOn = nullptr;
    }
    {
        std::lock_guard lock(state().publishedMutex);
        state().published.reset();
        state().publishedProcess.reset();
    }
    state().front.clear();
    state().focused.clear();
    state().focusDisable.clear();
    state().launchCount = 0;
}

// ---- identity and facts -----------------------------------------------------

LWProcess::LWProcess(LWProcessSerialNumber serialNumber) : psn_(serialNumber) {}

LWProcess::~LWProcess() {
    unregisterAXNotifications();
}

bool LWProcess::isStillRunning() const {
    const std::optional<platform::ProcessFacts> facts = services().processes->facts(psn_.pid);
    return facts && facts->startTicks == psn_.startTicks && !facts->ended;
}

pid_t LWProcess::unixPID() const {
    return isStillRunning() ? psn_.pid : 0;
}

LWProcess::WindowFacts LWProcess::windowFacts() {
    {
        QMutexLocker lock(&mutex_);
        if (className_) {
            return {true, *className_};
        }
    }
    for (const platform::ClientWindow& window : services().windows->clientWindows()) {
        if (window.pid == psn_.pid) {
            QMutexLocker lock(&mutex_);
            className_ = window.className;
            return {true, window.className};
        }
    }
    // Not kept: the process may map its first window later.
    return {};
}

QString LWProcess::name() {
    const WindowFacts window = windowFacts();
    if (window.found && !window.className.isEmpty()) {
        return window.className;
    }
    QMutexLocker lock(&mutex_);
    if (!name_) {
        lock.unlock();
        const auto facts = services().processes->facts(psn_.pid);
        lock.relock();
        if (!facts || facts->startTicks != psn_.startTicks) {
            return QString();
        }
        name_ = facts->name;
    }
    return *name_;
}

QString LWProcess::displayName() {
    {
        QMutexLocker lock(&mutex_);
        if (displayName_) {
            return *displayName_;
        }
    }
    const QString value = name();
    QMutexLocker lock(&mutex_);
    if (!value.isEmpty()) {
        displayName_ = value;
    }
    return value;
}

QString LWProcess::appName() {
    {
        QMutexLocker lock(&mutex_);
        if (appName_) {
            return *appName_;
        }
    }
    QString value = QFileInfo(path()).fileName();
    if (value.isEmpty()) {
        value = displayName();
    }
    QMutexLocker lock(&mutex_);
    if (!value.isEmpty()) {
        appName_ = value;
    }
    return value;
}

QString LWProcess::signatureString() {
    return QString();
}
std::uint32_t LWProcess::signature() {
    return 0;
}

QString LWProcess::signatureHexString() {
    const std::uint32_t code = signature();
    return QString::asprintf("%02X%02X%02X%02X", code >> 24 & 0xFF, code >> 16 & 0xFF,
                             code >> 8 & 0xFF, code & 0xFF);
}

QString LWProcess::identifier() {
    const WindowFacts window = windowFacts();
    if (window.found && !window.className.isEmpty()) {
        return window.className;
    }
    return appName();
}

QString LWProcess::platform() {
    return identifier().contains(QLatin1String(".java"), Qt::CaseSensitive)
               ? QStringLiteral("Java")
               : QStringLiteral("Cocoa");
}

QString LWProcess::path() {
    {
        QMutexLocker lock(&mutex_);
        if (path_) {
            return *path_;
        }
    }
    const auto facts = services().processes->facts(psn_.pid);
    if (!facts || facts->startTicks != psn_.startTicks || facts->executablePath.isEmpty()) {
        return QString();
    }
    QMutexLocker lock(&mutex_);
    path_ = facts->executablePath;
    return *path_;
}

bool LWProcess::isBackgroundOnly() {
    return !windowFacts().found;
}

QString LWProcess::version() {
    QMutexLocker lock(&mutex_);
    if (!version_) {
        // Executables carry no version here; the application knows its own.
        QString value = QStringLiteral("1.0");
        lock.unlock();
        const bool self = psn_.pid == services().processes->currentProcessId();
        lock.relock();
        if (self && QCoreApplication::instance() &&
            !QCoreApplication::applicationVersion().isEmpty()) {
            value = QCoreApplication::applicationVersion();
        }
        version_ = value;
    }
    return *version_;
}

int LWProcess::majorVersionNumber() {
    const QString text = version();
    qsizetype digits = 0;
    while (digits < text.size() && text[digits].isDigit()) {
        ++digits;
    }
    return text.left(digits).toInt();
}

bool LWProcess::isAtLeastVersion(const QString& wanted) {
    const QStringList own = version().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QStringList other = wanted.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < std::max(own.size(), other.size()); ++i) {
        const long long mine = i < own.size() ? own[i].toLongLong() : 0;
        const long long theirs = i < other.size() ? other[i].toLongLong() : 0;
        qCDebug(lcProcess, "%lld>=%lld ??", mine, theirs);
        if (mine != theirs) {
            return mine > theirs;
        }
    }
    return true;
}

QDateTime LWProcess::launchDate() {
    {
        QMutexLocker lock(&mutex_);
        if (launchDate_) {
            return *launchDate_;
        }
    }
    const platform::DesktopServices desktop = services();
    const auto facts = desktop.processes->facts(psn_.pid);
    QDateTime date;
    if (!facts || facts->startTicks != psn_.startTicks) {
        qCDebug(lcProcess) << "*** Cannot get launch date for" << name();
        date = QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  desktop.clock->wallNow().time_since_epoch())
                                                  .count());
        return date;  // not kept: it is no fact about the process
    }
    date = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(facts->startedAt.time_since_epoch())
            .count(),
        Qt::UTC);
    QMutexLocker lock(&mutex_);
    launchDate_ = date;
    return date;
}

double LWProcess::secondsRunning() {
    const QDateTime start = launchDate();
    const auto now = services().clock->wallNow();
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return double(nowMs - start.toMSecsSinceEpoch()) / 1000.0;
}

double LWProcess::cpuTime() {
    const auto facts = services().processes->facts(psn_.pid);
    if (!facts || facts->startTicks != psn_.startTicks) {
        return 0;
    }
    return facts->cpuSeconds;
}

bool LWProcess::isFrontProcess() {
    const Pointer front = frontProcess();
    return front && front->isEqual(this);
}

bool LWProcess::isEffectiveProcess() {
    return effectiveProcess()->isEqual(this);
}

QVariant LWProcess::infoForKey(const QString& key) {
    QMutexLocker lock(&mutex_);
    return customInfo_ ? customInfo_->value(key) : QVariant();
}

void LWProcess::setInfoForKey(const QVariant& value, const QString& key) {
    QMutexLocker lock(&mutex_);
    if (!customInfo_) {
        customInfo_.emplace();
    }
    if (value.isValid()) {
        customInfo_->insert(key, value);
    } else {
        customInfo_->remove(key);
    }
}

int LWProcess::compare(LWProcess& other) {
    const int order = QString::compare(name(), other.name(), Qt::CaseInsensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

QString LWProcess::description() {
    return QStringLiteral("Process \"%1\" (%2) %3").arg(name(), signatureString(), version());
}

QString LWProcess::detailedDescription() {
    return QStringLiteral("%1 V%2 (%3/%4)").arg(name(), version(), signatureString(), identifier());
}
