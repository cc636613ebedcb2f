#pragma once
// Whether an on-device language model may rewrite expansion texts. Linux
// offers no such model to this program, so the answer is always false and
// the set editor's button for it stays disabled, its tool tip saying why.
// Cheap and stateless: callers may ask each time they fill the details pane.

namespace support {

class AIAvailability {
  public:
    static bool isAIEnabled();
};

}  // namespace support
