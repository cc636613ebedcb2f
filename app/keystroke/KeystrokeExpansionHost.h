#pragma once
// The expansion processor's host in the running program: the desktop's
// answers (front application, clipboard) joined with the keystroke road's
// (the typing buffer, the clipboard saved before this expansion, the output
// options, the temporary pause, whether the user's keys are held) and the
// assets folder of includable items.
#include <functional>

#include "expansion/ExpansionDesktopHost.h"

namespace keystroke {

class KeystrokeExpansionHost final : public ExpansionDesktopHost {
  public:
    struct Services {
        // The front application as the keystroke road sees it; nothing: the
        // desktop's own answer.
        std::function<std::optional<FrontProcessFacts>()> frontProcess;
        // Empties the typing buffer ({X}, a script's "flushBuffer").
        std::function<void()> clearTypingBuffer;
        // Starts a temporary pause ({X>}).
        std::function<void()> pauseTemporarily;
        // The clipboard contents saved before this expansion, if any.
        std::function<std::optional<platform::ClipboardContents>()> savedClipboard;
        std::function<bool()> userKeysHeld;
    };

    KeystrokeExpansionHost(platform::Clipboard* clipboard, Services services);

    QString typingBufferText() override;
    void clearTypingBuffer() override;
    std::optional<FrontProcessFacts> frontProcess() override;
    std::optional<QString> savedClipboardText() override;
    void clearExpansionOptions() override;
    void setExpansionOption(const QString& key, const std::optional<QString>& value) override;
    void pauseTemporarily() override;
    QString includesFolderPath() override;
    bool userKeysHeld() override;

  private:
    Services services_;
};

}  // namespace keystroke
