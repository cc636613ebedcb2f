#include "platform/sim/KeyboardLayoutSourceSim.h"

namespace platform::sim {

KeyboardLayoutSourceSim::KeyboardLayoutSourceSim(const QString& layout) {
    current_ = XkbKeyboardLayout::fromNames(layout, {}, nullptr);
    if (!current_)
        current_ = XkbKeyboardLayout::fromNames(QStringLiteral("us"), {}, nullptr);
}

bool KeyboardLayoutSourceSim::selectLayout(const QString& layout, const QString& variant,
                                           QString* error) {
    auto next = XkbKeyboardLayout::fromNames(layout, variant, error);
    if (!next)
        return false;
    current_ = std::move(next);
    ++changes_;
    if (handler_)
        handler_();
    return true;
}

}  // namespace platform::sim
