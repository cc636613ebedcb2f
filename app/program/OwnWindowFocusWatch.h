#pragma once
// Hears the X input focus enter or leave any of the program's own windows.
// Without a window manager nothing announces such a move on the root window
// (and an active window named there may be long gone), so the keystroke road
// is told to read the front again whenever our windows gain or lose the
// keyboard: typing in them is never expanded.
#include <QAbstractNativeEventFilter>

#include <functional>

namespace program {

class OwnWindowFocusWatch final : public QAbstractNativeEventFilter {
  public:
    // Installs itself on the application until destroyed.
    explicit OwnWindowFocusWatch(std::function<void()> focusMoved);
    ~OwnWindowFocusWatch() override;
    OwnWindowFocusWatch(const OwnWindowFocusWatch&) = delete;
    OwnWindowFocusWatch& operator=(const OwnWindowFocusWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    std::function<void()> focusMoved_;
};

}  // namespace program
