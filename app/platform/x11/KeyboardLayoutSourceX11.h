#pragma once
// The keyboard layout of an X server: the keymap of the core keyboard read
// through xkbcommon-x11, and the XKB events that announce a new keymap (a
// layout set with setxkbmap, a new keyboard) or another group. Events are
// read on the Qt event loop of the thread that created the source; a burst of
// them is reported to the handler once.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

#include "platform/KeyboardLayoutXkb.h"

struct xcb_connection_t;
class QSocketNotifier;

namespace platform::x11 {

class KeyboardLayoutSourceX11 final : public QObject, public KeyboardLayoutSource {
    Q_OBJECT
  public:
    // Connects to the display (DISPLAY when empty); null with the reason when
    // the server cannot be reached or lacks the XKB extension.
    static std::unique_ptr<KeyboardLayoutSourceX11> open(const QByteArray& displayName,
                                                         QString* error);
    ~KeyboardLayoutSourceX11() override;

    std::shared_ptr<const KeyboardLayout> currentLayout() const override { return current_; }
    void setLayoutChangedHandler(std::function<void()> handler) override {
        handler_ = std::move(handler);
    }
    int changeCount() const { return changes_; }

  private:
    KeyboardLayoutSourceX11() = default;
    bool connect(const QByteArray& displayName, QString* error);
    bool reloadKeymap(QString* error);
    void readEvents();

    xcb_connection_t* connection_ = nullptr;
    std::int32_t deviceId_ = -1;
    std::uint8_t firstXkbEvent_ = 0;
    std::uint32_t group_ = 0;
    struct xkb_keymap* keymap_ = nullptr;
    std::shared_ptr<XkbKeyboardLayout> current_;
    std::function<void()> handler_;
    QSocketNotifier* notifier_ = nullptr;
    int changes_ = 0;
};

}  // namespace platform::x11
