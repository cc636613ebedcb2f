#include "ScreenSaverFake.h"

bool ScreenSaverFake::GetActive() {
    return active;
}
