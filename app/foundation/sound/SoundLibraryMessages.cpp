#include "foundation/sound/SoundLibraryMessages.h"

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<int> alsaMessages{0};

// ALSA's error handler type (alsa/error.h); called on whichever thread the
// library runs, so it only counts.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler handler);

void countAlsaMessage(const char*, int, const char*, int, const char*, ...) {
    alsaMessages.fetch_add(1, std::memory_order_relaxed);
}

bool installAlsaHandler() {
    // The library the sound player's ALSA driver links to: loading it here
    // first makes the driver use this copy, with the handler set. Never
    // unloaded, as the handler lives in it.
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) {
        return false;
    }
    const auto setHandler = reinterpret_cast<AlsaSetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    return setHandler != nullptr && setHandler(&countAlsaMessage) == 0;
}

}  // namespace

namespace SoundLibraryMessages {

bool keepOut() {
    static const bool installed = installAlsaHandler();
    return installed;
}

int count() {
    return alsaMessages.load(std::memory_order_relaxed);
}

}  // namespace SoundLibraryMessages
