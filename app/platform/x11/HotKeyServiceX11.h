#pragma once
// Hot keys on X11: each combination is grabbed on the root window with
// XGrabKey, once for every state of Caps Lock and Num Lock (the server
// matches a grab against the exact modifier state), on a connection of our
// own whose events a socket notifier reads. The grab is synchronised at once,
// so that a BadAccess (another client holds the combination) becomes the
// refusal of this registration instead of an error that arrives later.
#include <QByteArray>
#include <QObject>

#include <map>
#include <memory>

#include "platform/HotKeys.h"

struct _XDisplay;
class QSocketNotifier;

namespace platform::x11 {

class HotKeyServiceX11 final : public QObject, public HotKeyService {
    Q_OBJECT
  public:
    // Null with the reason when the display cannot be opened.
    static std::unique_ptr<HotKeyServiceX11> open(const QByteArray& displayName, QString* error);
    ~HotKeyServiceX11() override;

    bool registerHotKey(std::uint32_t identifier, int keyCode, std::uint64_t modifierFlags,
                        QString* error) override;
    void unregisterHotKey(std::uint32_t identifier) override;
    void setHandler(Handler handler) override { handler_ = std::move(handler); }

    // The X modifier mask of the event-form flags (Command is Super).
    static unsigned int xModifiers(std::uint64_t modifierFlags);

  private:
    struct Grab {
        unsigned int keycode;
        unsigned int modifiers;
    };
    HotKeyServiceX11() = default;
    void readEvents();
    void ungrab(const Grab& grab);
    unsigned int numLockMask();

    _XDisplay* display_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    std::map<std::uint32_t, Grab> grabs_;
    Handler handler_;
};

}  // namespace platform::x11
