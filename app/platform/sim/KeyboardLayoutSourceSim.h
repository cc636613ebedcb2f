#pragma once
// Keyboard layouts of the simulated session, built from layout names as the
// X server would build them. Selecting another layout is reported to the
// handler at once, as the X11 source reports an XKB event.
#include <QString>

#include "platform/KeyboardLayoutXkb.h"

namespace platform::sim {

class KeyboardLayoutSourceSim final : public KeyboardLayoutSource {
  public:
    // Starts with the given layout ("us" when it cannot be built).
    explicit KeyboardLayoutSourceSim(const QString& layout = QStringLiteral("us"));

    // Selects a layout by name; false with the reason when xkbcommon cannot
    // build it (the current layout stays).
    bool selectLayout(const QString& layout, const QString& variant = {}, QString* error = nullptr);
    int changeCount() const { return changes_; }

    std::shared_ptr<const KeyboardLayout> currentLayout() const override { return current_; }
    std::shared_ptr<const XkbKeyboardLayout> currentXkbLayout() const { return current_; }
    void setLayoutChangedHandler(std::function<void()> handler) override {
        handler_ = std::move(handler);
    }

  private:
    std::shared_ptr<XkbKeyboardLayout> current_;
    std::function<void()> handler_;
    int changes_ = 0;
};

}  // namespace platform::sim
