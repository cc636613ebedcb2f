#include "foundation/QMHooks.h"

#include <array>
#include <mutex>

#include "foundation/Logger.h"

namespace QMHooks {

namespace {

constexpr std::size_t kHookCount = 7;

struct Registry {
    std::mutex mutex;
    std::array<bool, kHookCount> installed{};
    std::array<bool, kHookCount> reported{};
    QList<Seam> seams;
};

Registry& registry() {
    // Hooks are installed and asked until the very end of the process.
    static Registry* const shared = new Registry;
    return *shared;
}

std::size_t indexOf(Hook hook) {
    return static_cast<std::size_t>(hook);
}

}  // namespace

const QList<Hook>& allHooks() {
    static const QList<Hook> hooks = {
        Hook::OptionsLookup,  Hook::SetAssignmentsInUse,     Hook::DisableFocusedProcess,
        Hook::KeyboardSource, Hook::TypingBufferEnvironment, Hook::Pacing,
        Hook::LoginItem};
    return hooks;
}

QString name(Hook hook) {
    switch (hook) {
        case Hook::OptionsLookup:
            return QStringLiteral("options lookup");
        case Hook::SetAssignmentsInUse:
            return QStringLiteral("set assignments in use");
        case Hook::DisableFocusedProcess:
            return QStringLiteral("disable focused process");
        case Hook::KeyboardSource:
            return QStringLiteral("keyboard source");
        case Hook::TypingBufferEnvironment:
            return QStringLiteral("typing buffer environment");
        case Hook::Pacing:
            return QStringLiteral("pacing");
        case Hook::LoginItem:
            return QStringLiteral("login item");
    }
    return QStringLiteral("unknown");
}

void setInstalled(Hook hook, bool installed) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.installed[indexOf(hook)] = installed;
    if (!installed) {
        r.reported[indexOf(hook)] = false;
    }
}

bool isInstalled(Hook hook) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.installed[indexOf(hook)];
}

void registerSeams(const QList<Seam>& seams) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const Seam& seam : seams) {
        r.seams.removeIf([&seam](const Seam& known) { return known.name == seam.name; });
        r.seams.append(seam);
    }
}

QStringList seamNames() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    QStringList names;
    for (const Seam& seam : r.seams) {
        names.append(seam.name);
    }
    return names;
}

QStringList missingHooks() {
    QStringList names;
    for (const Hook hook : allHooks()) {
        if (!isInstalled(hook)) {
            names.append(name(hook));
        }
    }
    QList<Seam> seams;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        seams = r.seams;
    }
    // The probes ask other parts, which may take their own locks.
    for (const Seam& seam : seams) {
        if (!seam.installed || !seam.installed()) {
            names.append(seam.name);
        }
    }
    return names;
}

void reportMissingUse(Hook hook) {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.installed[indexOf(hook)] || r.reported[indexOf(hook)]) {
            return;
        }
        r.reported[indexOf(hook)] = true;
    }
    Logger::logWithLevel(Logger::Warning, "the %@ hook is not installed: its neutral answer is used",
                         name(hook));
}

void logMissingHooks() {
    const QStringList missing = missingHooks();
    if (!missing.isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "hooks not installed yet: %@",
                             missing.join(QStringLiteral(", ")));
    }
}

void resetForTesting() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.installed.fill(false);
    r.reported.fill(false);
    r.seams.clear();
}

}  // namespace QMHooks
