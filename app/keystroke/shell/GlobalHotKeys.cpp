#include "keystroke/shell/GlobalHotKeys.h"

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "keystroke/shell/HotKeyRules.h"

namespace keystroke::shell {

const std::array<GlobalHotKeys::SlotInfo, GlobalHotKeys::kSlotCount>& GlobalHotKeys::slots() {
    static const std::array<SlotInfo, kSlotCount> table = {{
        {"showWindowHotkey", -2, "show window"},
        {"pauseHotkey", -1, "pause"},
        {"quickSearchHotkey", -3, "quickSearch"},
        {"suggestionHotkey", 0, "quickSuggest"},
        {"defineSelectionHotkey", -4, "quickDefineSelection"},
        {"defineClipboardHotkey", -5, "quickDefineClipboard"},
    }};
    return table;
}

const QStringList& GlobalHotKeys::replacementHotKeys() {
    static const QStringList replacements = {QStringLiteral("786721,17"),
                                             QStringLiteral("1310985,17"),
                                             QStringLiteral("917795,17")};
    return replacements;
}

QStringList GlobalHotKeys::resolveClashes(const QStringList& stored) {
    QStringList inUse;
    QStringList resolved;
    for (QString description : stored) {
        if (!description.isEmpty() && inUse.contains(description)) {
            QString replacement;
            for (const QString& candidate : replacementHotKeys()) {
                if (!inUse.contains(candidate)) {
                    replacement = candidate;
                    break;
                }
            }
            description = replacement;
        }
        if (!description.isEmpty()) {
            inUse << description;
        }
        resolved << description;
    }
    return resolved;
}

namespace {
GlobalHotKeys* runningHotKeys = nullptr;
}  // namespace

GlobalHotKeys* GlobalHotKeys::running() {
    return runningHotKeys;
}

GlobalHotKeys::GlobalHotKeys(LWDefaults& defaults, LWHotKey* pauseHotKey) : defaults_(defaults) {
    runningHotKeys = this;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (slot == Pause && pauseHotKey != nullptr) {
            hotKeys_[slot] = pauseHotKey;
            continue;
        }
        own_[slot] = std::make_unique<LWHotKey>();
        hotKeys_[slot] = own_[slot].get();
        const char* id = slots()[slot].id;
        own_[slot]->setAction([id](LWHotKey&) {
            Logger::logWithLevel(Logger::Info, "the hot key %s: not available yet", id);
        });
    }
}

GlobalHotKeys::~GlobalHotKeys() {
    if (runningHotKeys == this) {
        runningHotKeys = nullptr;
    }
}

void GlobalHotKeys::suspend() {
    if (suspensions_++ > 0) {
        return;
    }
    Logger::logWithLevel(Logger::Debug, "global hot keys suspended");
    for (LWHotKey* hotKey : hotKeys_) {
        hotKey->unregisterHotKey();
    }
}

void GlobalHotKeys::resume() {
    if (suspensions_ == 0 || --suspensions_ > 0) {
        return;
    }
    Logger::logWithLevel(Logger::Debug, "global hot keys resumed");
    setupMenuHotkeys();
}

void GlobalHotKeys::setAction(Slot slot, LWHotKey::Action action) {
    hotKeys_[slot]->setAction(std::move(action));
}

LWHotKey& GlobalHotKeys::hotKey(Slot slot) {
    return *hotKeys_[slot];
}

QString GlobalHotKeys::problem(Slot slot) const {
    return problems_[slot];
}

QStringList GlobalHotKeys::storedDescriptions() const {
    QStringList stored;
    for (const SlotInfo& info : slots()) {
        stored << defaults_.stringForKey(QString::fromLatin1(info.settingKey));
    }
    return stored;
}

void GlobalHotKeys::setupMenuHotkeys() {
    const QStringList stored = storedDescriptions();
    const QStringList resolved = resolveClashes(stored);
    // Unregister all first, so that a hot key moving to a combination an
    // other slot gives up in this same run is not refused as a clash.
    for (LWHotKey* hotKey : hotKeys_) {
        hotKey->unregisterHotKey();
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const SlotInfo& info = slots()[slot];
        if (resolved[slot] != stored[slot]) {
            Logger::logWithLevel(Logger::Info, "hot key %s clashed and was moved", info.id);
            defaults_.setStringForKey(resolved[slot], QString::fromLatin1(info.settingKey));
        }
        LWHotKey& hotKey = *hotKeys_[slot];
        // A settings file edited by hand is one more road to a key the
        // recording field, the commands and links refuse (a plain P would
        // swallow every p typed anywhere): it is not taken either.
        const QString refusal = HotKeyRules::descriptionRefusal(resolved[slot]);
        hotKey.setSerializedDescription(refusal.isEmpty() ? resolved[slot] : QString());
        problems_[slot].clear();
        if (!refusal.isEmpty()) {
            problems_[slot] = refusal;
            Logger::logWithLevel(Logger::Warning, "the hot key %s of the settings is not taken: %@", info.id,
                                 refusal);
        } else if (!resolved[slot].isEmpty() && !hotKey.isEnabled()) {
            problems_[slot] = hotKey.lastError().isEmpty()
                                  ? QStringLiteral("the shortcut is not a valid key combination")
                                  : hotKey.lastError();
        }
        if (info.menuTag != 0 && menuUpdater_) {
            menuUpdater_(info.menuTag, hotKey.keyCode(),
                         hotKey.keyCode() < 0 ? 0 : hotKey.modifiers());
        }
    }
    if (suspensions_ > 0) {
        // Registered only to learn which are taken; a field still records.
        for (LWHotKey* hotKey : hotKeys_) {
            hotKey->unregisterHotKey();
        }
    }
}

void GlobalHotKeys::store(Slot slot, const QString& description) {
    defaults_.setStringForKey(description, QString::fromLatin1(slots()[slot].settingKey));
    setupMenuHotkeys();
}

void GlobalHotKeys::restore(const QStringList& descriptions) {
    for (int slot = 0; slot < kSlotCount && slot < descriptions.size(); ++slot) {
        defaults_.setStringForKey(descriptions[slot], QString::fromLatin1(slots()[slot].settingKey));
    }
    setupMenuHotkeys();
}

bool GlobalHotKeys::trigger(const QString& id) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (id == QLatin1String(slots()[slot].id)) {
            if (!hotKeys_[slot]->isValid()) {
                return false;
            }
            hotKeys_[slot]->invoke();
            return true;
        }
    }
    return false;
}

}  // namespace keystroke::shell
