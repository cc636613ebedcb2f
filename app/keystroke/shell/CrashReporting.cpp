#include "keystroke/shell/CrashReporting.h"

#include <QMutex>

#include <algorithm>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"

namespace keystroke::shell::CrashReporting {

namespace {

struct CrashState {
    QMutex lock;
    bool running = false;
    QMap<QString, QString> tags;
};

CrashState& crashState() {
    static CrashState instance;
    return instance;
}

QString onOff(bool value) {
    return value ? QStringLiteral("on") : QStringLiteral("off");
}

}  // namespace

bool start(bool force, const ScopeFacts& facts) {
    if (!force && !LWDefaults::userDefaults().boolForKey(QStringLiteral("shareInfoWithDevelopers"))) {
        return false;
    }
    QMap<QString, QString> tags;
    const QString intervals[] = {QStringLiteral("daily"), QStringLiteral("weekly"),
                                 QStringLiteral("monthly")};
    tags.insert(QStringLiteral("updateInterval"), facts.updateInterval >= 1 && facts.updateInterval <= 3
                                                      ? intervals[facts.updateInterval - 1]
                                                      : QStringLiteral("never"));
    tags.insert(QStringLiteral("keyboard"), facts.keyboardSource.isEmpty()
                                                ? QStringLiteral("unknown")
                                                : facts.keyboardSource);
    long rules = 0;
    int most = 0;
    for (const int count : facts.rulesPerSet) {
        rules += count;
        most = std::max(most, count);
    }
    tags.insert(QStringLiteral("setCount"), QString::number(facts.rulesPerSet.size()));
    tags.insert(QStringLiteral("ruleCount"), QString::number(rules));
    tags.insert(QStringLiteral("maxRulesPerSet"), QString::number(most));
    tags.insert(QStringLiteral("enabled"), facts.enabled ? QStringLiteral("yes") : QStringLiteral("no"));
    tags.insert(QStringLiteral("iCloud"), QStringLiteral("off"));
    tags.insert(QStringLiteral("customSync"), onOff(!facts.customSyncPath.isEmpty()));
    tags.insert(QStringLiteral("processResolution"),
                !facts.disableFocusedProcess && facts.setAssignmentsInUse
                    ? QStringLiteral("focusedProcess")
                    : QStringLiteral("frontProcess"));
    tags.insert(QStringLiteral("quickExpansion"), onOff(facts.quickExpansion));
    CrashState& s = crashState();
    QMutexLocker locker(&s.lock);
    s.running = true;
    s.tags = tags;
    Logger::logWithLevel(Logger::Info, "crash reporting started (local only)");
    return true;
}

void stop() {
    CrashState& s = crashState();
    QMutexLocker locker(&s.lock);
    s.running = false;
}

bool isRunning() {
    CrashState& s = crashState();
    QMutexLocker locker(&s.lock);
    return s.running;
}

void setTag(const QString& tag, const QString& value) {
    CrashState& s = crashState();
    QMutexLocker locker(&s.lock);
    if (s.running) {
        s.tags.insert(tag, value);
    }
}

QMap<QString, QString> tags() {
    CrashState& s = crashState();
    QMutexLocker locker(&s.lock);
    return s.tags;
}

}  // namespace keystroke::shell::CrashReporting
