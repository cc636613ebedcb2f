#pragma once
// The six hot-key fields of the preferences, bound to the global hot keys:
// a recorded or cleared key is stored and applied at once, a clash shows the
// replacement it moved to, and a key another program holds shows as taken in
// its field. Cancel puts all six back as they were when the sheet opened.
#include <QObject>
#include <QStringList>

#include <array>
#include <memory>

#include "keystroke/shell/GlobalHotKeys.h"

namespace editor::sheets {

class LWHotkeyField;

class HotKeyFields final : public QObject {
    Q_OBJECT
  public:
    using Fields = std::array<LWHotkeyField*, keystroke::shell::GlobalHotKeys::kSlotCount>;

    HotKeyFields(keystroke::shell::GlobalHotKeys& hotKeys, Fields fields,
                 QObject* parent = nullptr);

    // The fields show the stored hot keys, and which are taken.
    void load();
    // Remembers the six settings for revert().
    void snapshot();
    // The six settings as remembered, stored and applied again.
    void revert();
    const QStringList& snapshotDescriptions() const { return snapshot_; }

  private:
    keystroke::shell::GlobalHotKeys& hotKeys_;
    Fields fields_;
    QStringList snapshot_;
    // While one of the fields has the focus the hot keys are let go, so
    // that pressing one records it instead of running it.
    std::unique_ptr<keystroke::shell::GlobalHotKeys::Suspension> recording_;
};

}  // namespace editor::sheets
