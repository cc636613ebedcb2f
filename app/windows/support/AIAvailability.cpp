#include "windows/support/AIAvailability.h"

namespace support {

bool AIAvailability::isAIEnabled() {
    // No on-device model is available on this platform; nothing is loaded or asked.
    return false;
}

}  // namespace support
