#pragma once
// The parts of the expansion host that the desktop answers: the front
// application (its window class as identifier) and the clipboard's text.
// The keystroke side derives from it for the typing buffer, the saved
// clipboard, the output options and pausing.
#include <chrono>

#include "expansion/ExpansionServices.h"
#include "platform/Clipboard.h"

class ExpansionDesktopHost : public ExpansionHost {
  public:
    // How long the clipboard's owner may take to answer.
    static constexpr std::chrono::milliseconds clipboardDeadline{250};

    explicit ExpansionDesktopHost(platform::Clipboard* clipboard) : clipboard_(clipboard) {}

    std::optional<FrontProcessFacts> frontProcess() override;
    std::optional<QString> clipboardText() override;

    // The plain text of clipboard contents: UTF-8 text, else nothing.
    static std::optional<QString> plainTextOf(const platform::ClipboardContents& contents);

  private:
    platform::Clipboard* clipboard_;
};
