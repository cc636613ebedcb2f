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
    // Open first: what waited asks the gate again as it runs (a control
    // request is performed anew), and so does a request that comes while an
    // action runs the event loop; both run at once now.
    g.open = true;
    while (!g.waiting.empty()) {
        std::function<void()> action = std::move(g.waiting.front());
        g.waiting.pop_front();
        action();
    }
}

}  // namespace foundation
