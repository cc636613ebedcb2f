#include "keystroke/shell/GlobalHotKeys.h"

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "keystroke/shell/HotKeyRules.h"

namespace keystroke::shell {

const std::array<GlobalHotKeys::SlotInfo, GlobalHotKeys::kSlotCount>& GlobalHotKeys::slots() {
    static const std::array<SlotInfo, kSlotCount> table = {{
        {"showWindowHotkey", -2, "show window", "Show the set editor"},
        {"pauseHotkey", -1, "pause", "Pause expansion"},
        {"quickSearchHotkey", -3, "quickSearch", "Quick search"},
        {"suggestionHotkey", 0, "quickSuggest", "Suggest abbreviation"},
        {"defineSelectionHotkey", -4, "quickDefineSelection", "Define from selection"},
        {"defineClipboardHotkey", -5, "quickDefineClipboard", "Define from clipboard"},
    }};
    return table;
}

const QStringList& GlobalHotKeys::replacementHotKeys() {
    // The modifiers alone, as every other road stores them: the device bits
    // another system reports with them name no modifier here.
    static const QStringList replacements = {
        QStringLiteral("786432,17"), QStringLiteral("1310720,17"), QStringLiteral("917504,17")};
    return replacements;
}

const QStringList& GlobalHotKeys::formerReplacementHotKeys() {
    static const QStringList former = {QStringLiteral("786721,17"), QStringLiteral("1310985,17"),
                                       QStringLiteral("917795,17")};
    return former;
}

QString GlobalHotKeys::clashRefusal(int slot, const QString& canonical,
                                    const QStringList& descriptions) {
    if (canonical.isEmpty()) {
        return QString();
    }
    for (int other = 0; other < kSlotCount && other < descriptions.size(); ++other) {
        if (other == slot || descriptions.at(other) != canonical) {
            continue;
        }
        return QStringLiteral(
                   "%1 is already the shortcut of %2 (%3): clear that one first or "
                   "choose another")
            .arg(HotKeyRules::readableDescription(canonical),
                 QString::fromLatin1(slots()[other].title),
                 QString::fromLatin1(slots()[other].settingKey));
    }
    return QString();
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
    QStringList readable = stored;
    for (QString& description : readable) {
        const qsizetype former = formerReplacementHotKeys().indexOf(description);
        if (former >= 0) {
            description = replacementHotKeys().at(former);
        } else if (const auto read = HotKeyRules::readDescription(description); read.canonical) {
            description = *read.canonical;
        }
    }
    const QStringList resolved = resolveClashes(readable);
    // Unregister all first, so that a hot key moving to a combination an
    // other slot gives up in this same run is not refused as a clash.
    for (LWHotKey* hotKey : hotKeys_) {
        hotKey->unregisterHotKey();
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const SlotInfo& info = slots()[slot];
        if (resolved[slot] != stored[slot]) {
            if (resolved[slot] != readable[slot]) {
                Logger::logWithLevel(Logger::Info, "hot key %s clashed and was moved", info.id);
            }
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

QString GlobalHotKeys::store(Slot slot, const QString& description) {
    const HotKeyRules::ReadDescription read = HotKeyRules::readDescription(description);
    if (!read.canonical) {
        return read.refusal;
    }
    // Moving another hot key aside for this one would change a shortcut
    // the person did not touch.
    if (QString clash = clashRefusal(slot, *read.canonical, storedDescriptions());
        !clash.isEmpty()) {
        Logger::logWithLevel(Logger::Info, "hot key %s not changed: %@", slots()[slot].id, clash);
        return clash;
    }
    defaults_.setStringForKey(*read.canonical, QString::fromLatin1(slots()[slot].settingKey));
    setupMenuHotkeys();
    return QString();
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
