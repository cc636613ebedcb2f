#include "keystroke/KeystrokeExpansionHost.h"

#include "keystroke/AbbreviationMatcher.h"
#include "keystroke/ExpansionOutputDesktop.h"
#include "keystroke/TypingBuffer.h"
#include "model/storage/AssetsFolder.h"

namespace keystroke {

KeystrokeExpansionHost::KeystrokeExpansionHost(platform::Clipboard* clipboard, Services services)
    : ExpansionDesktopHost(clipboard), services_(std::move(services)) {}

// What was typed, as the matcher reads it: without the marks of modifier keys.
QString KeystrokeExpansionHost::typingBufferText() {
    return AbbreviationMatcher::removeModifierStringsFromString(TypingBuffer::buffer().string());
}

void KeystrokeExpansionHost::clearTypingBuffer() {
    if (services_.clearTypingBuffer) {
        services_.clearTypingBuffer();
    } else {
        TypingBuffer::buffer().clear(false);
    }
}

std::optional<FrontProcessFacts> KeystrokeExpansionHost::frontProcess() {
    if (services_.frontProcess) {
        if (std::optional<FrontProcessFacts> front = services_.frontProcess()) {
            return front;
        }
    }
    return ExpansionDesktopHost::frontProcess();
}

std::optional<QString> KeystrokeExpansionHost::savedClipboardText() {
    if (!services_.savedClipboard) {
        return std::nullopt;
    }
    const std::optional<platform::ClipboardContents> saved = services_.savedClipboard();
    return saved ? plainTextOf(*saved) : std::nullopt;
}

// The options go with the processed expansion to the output.
void KeystrokeExpansionHost::clearExpansionOptions() {
    clearRecordedExpansionOptions();
}

void KeystrokeExpansionHost::setExpansionOption(const QString& key,
                                                const std::optional<QString>& value) {
    recordExpansionOption(key, value);
}

void KeystrokeExpansionHost::pauseTemporarily() {
    if (services_.pauseTemporarily) {
        services_.pauseTemporarily();
    }
}

QString KeystrokeExpansionHost::includesFolderPath() {
    return AssetsFolder::includesFolderPath();
}

bool KeystrokeExpansionHost::userKeysHeld() {
    return services_.userKeysHeld && services_.userKeysHeld();
}

}  // namespace keystroke
