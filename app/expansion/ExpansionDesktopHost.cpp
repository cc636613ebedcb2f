#include "expansion/ExpansionDesktopHost.h"

#include <QStringDecoder>

#include "foundation/system/LWProcess.h"

std::optional<FrontProcessFacts> ExpansionDesktopHost::frontProcess() {
    const LWProcess::Pointer process = LWProcess::effectiveProcess();
    if (!process) {
        return std::nullopt;
    }
    return FrontProcessFacts{process->name(), process->path(), process->identifier(), process->version()};
}

std::optional<QString> ExpansionDesktopHost::clipboardText() {
    if (!clipboard_) {
        return std::nullopt;
    }
    const std::optional<platform::ClipboardContents> contents = clipboard_->save(clipboardDeadline);
    if (!contents) {
        return std::nullopt;
    }
    return plainTextOf(*contents);
}

std::optional<QString> ExpansionDesktopHost::plainTextOf(const platform::ClipboardContents& contents) {
    for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING"}) {
        const auto found = contents.find(QString::fromLatin1(type));
        if (found == contents.end()) {
            continue;
        }
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(found->second);
        if (decoder.hasError()) {
            return std::nullopt;
        }
        return text;
    }
    return std::nullopt;
}
