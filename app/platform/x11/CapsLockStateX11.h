#pragma once
// Whether Caps Lock is locked on the server's keyboard now, asked over a
// connection of its own: the capture's notifications lag behind the output,
// which unlocks Caps Lock while it types and locks it again after, and a
// question on the capture's connection would queue its events where its
// reader does not look.
#include <QByteArray>

struct _XDisplay;

namespace platform::x11 {

class CapsLockStateX11 {
  public:
    // The display named, else DISPLAY; without one, Caps Lock counts as off.
    explicit CapsLockStateX11(const QByteArray& displayName = QByteArray());
    ~CapsLockStateX11();
    CapsLockStateX11(const CapsLockStateX11&) = delete;
    CapsLockStateX11& operator=(const CapsLockStateX11&) = delete;

    bool isLocked() const;

  private:
    _XDisplay* display_ = nullptr;
};

}  // namespace platform::x11
