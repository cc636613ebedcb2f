#include "windows/editor/sheets/HotKeyFields.h"

#include "windows/editor/sheets/LWHotkeyField.h"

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
            hotKeys_.store(GlobalHotKeys::Slot(slot), changed->serializedDescription());
            load();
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
