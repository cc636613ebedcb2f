#pragma once
// A simulated focus for tests: the test says which window has the keyboard,
// which windows refuse it, and whether the desktop answers at all; the
// backend records every request it receives.
#include <set>
#include <utility>
#include <vector>

#include "platform/FocusControl.h"

namespace platform::sim {

class FocusControlSim final : public FocusControl {
  public:
    bool isAvailable = true;
    WindowId focused = 0;
    unsigned long time = 1000;
    // Windows that never get the keyboard when asked (another program keeps
    // it, or the window went away).
    std::set<WindowId> refusing;
    // Windows that have been closed.
    std::set<WindowId> closed;
    std::vector<std::pair<WindowId, unsigned long>> activations;
    std::vector<WindowId> restores;

    bool available() const override { return isAvailable; }
    WindowId currentWindow() override { return isAvailable ? focused : 0; }
    unsigned long serverTime() override { return time; }
    bool activateWindow(WindowId window, unsigned long userTime) override {
        activations.emplace_back(window, userTime);
        if (!isAvailable || refusing.contains(window)) {
            return false;
        }
        focused = window;
        return true;
    }
    bool windowExists(WindowId window) override { return window != 0 && !closed.contains(window); }
    bool restoreWindow(WindowId window, std::chrono::milliseconds) override {
        restores.push_back(window);
        if (isAvailable && !refusing.contains(window)) {
            focused = window;
        }
        return isAvailable && !refusing.contains(window) && focused == window;
    }
};

}  // namespace platform::sim
