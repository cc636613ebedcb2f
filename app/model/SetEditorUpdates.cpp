#include "model/SetEditorUpdates.h"

#include <atomic>

namespace {
std::atomic<SetEditorUpdates*> installedController{nullptr};
}

SetEditorUpdates* SetEditorUpdates::controller() {
    return installedController.load();
}

void SetEditorUpdates::setController(SetEditorUpdates* controller) {
    installedController.store(controller);
}
