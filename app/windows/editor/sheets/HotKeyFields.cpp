#include "windows/editor/sheets/HotKeyFields.h"

#include "keystroke/shell/HotKeyRules.h"
#include "windows/editor/sheets/LWHotkeyField.h"

#include <QString>

namespace editor::sheets {

using keystroke::shell::GlobalHotKeys;

HotKeyFields::HotKeyFields(GlobalHotKeys& hotKeys, Fields fields, QObject* parent)
    : QObject(parent), hotKeys_(hotKeys), fields_(fields) {
    for (int slot = 0; slot < GlobalHotKeys::kSlotCount; ++slot) {
        LWHotkeyField* field = fields_[slot];
        if (field == nullptr) {
            continue;
        }
        connect(field, &LWHotkeyField::hotkeyChanged, this, [this, slot](LWHotkeyField* changed) {
            const QString recorded = changed->serializedDescription();
            const QString refusal = hotKeys_.store(GlobalHotKeys::Slot(slot), recorded);
            load();
            if (!refusal.isEmpty()) {
                // The field keeps the key it held; what was pressed, and
                // why it was not taken, show until the focus moves on.
                changed->setRefusal(
                    QStringLiteral("%1 is in use")
                        .arg(keystroke::shell::HotKeyRules::readableDescription(recorded)),
                    refusal);
            }
        });
        connect(field, &LWHotkeyField::focusChanged, this, [this](LWHotkeyField*, bool focused) {
            if (focused && !recording_) {
                recording_ = std::make_unique<GlobalHotKeys::Suspension>(hotKeys_);
            } else if (!focused) {
                recording_.reset();
            }
        });
    }
    snapshot();
    load();
}

void HotKeyFields::load() {
    const QStringList stored = hotKeys_.storedDescriptions();
    for (int slot = 0; slot < GlobalHotKeys::kSlotCount; ++slot) {
        LWHotkeyField* field = fields_[slot];
        if (field == nullptr) {
            continue;
        }
        field->setSerializedDescription(stored.value(slot));
        field->setTakenReason(hotKeys_.problem(GlobalHotKeys::Slot(slot)));
    }
}

void HotKeyFields::snapshot() {
    snapshot_ = hotKeys_.storedDescriptions();
}

void HotKeyFields::revert() {
    hotKeys_.restore(snapshot_);
    load();
}

}  // namespace editor::sheets
