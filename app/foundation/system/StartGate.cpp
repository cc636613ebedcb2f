#include "foundation/system/StartGate.h"

#include <deque>
#include <utility>

namespace foundation {

namespace {

struct Gate {
    bool open = true;
    std::deque<std::function<void()>> waiting;
};

Gate& gate() {
    static Gate instance;
    return instance;
}

}  // namespace

bool startGateOpen() {
    return gate().open;
}

void closeStartGate() {
    gate().open = false;
}

void afterStartGate(std::function<void()> action) {
    if (gate().open) {
        action();
        return;
    }
    gate().waiting.push_back(std::move(action));
}

void openStartGate() {
    Gate& g = gate();
    // An action may queue another (a request answered in order behind one
    // that waited): it runs now too, after those that came before it.
    while (!g.waiting.empty()) {
        std::function<void()> action = std::move(g.waiting.front());
        g.waiting.pop_front();
        action();
    }
    g.open = true;
}

}  // namespace foundation
