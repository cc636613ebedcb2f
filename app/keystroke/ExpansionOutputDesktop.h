#pragma once
// The expansion output's seams filled with the desktop: the expansion
// processor, the front application's settings, web pages through Qt's
// network access with a time limit, files and addresses opened through the
// desktop's handler (an argument list, never a shell), the pointer's buttons
// from the X server, menus through the accessibility backend, sounds, and
// the user's consent to files and addresses, remembered per set.
#include <QString>

#include <functional>
#include <optional>

#include "keystroke/ExpansionOutput.h"

namespace keystroke {

// The processor's output options (`exp_*`, `delay_*`) of the expansion in
// progress: the processor's host glue records them here, and they come
// back with the processed expansion.
void clearRecordedExpansionOptions();
void recordExpansionOption(const QString& key, const std::optional<QString>& value);
QMap<QString, QString> recordedExpansionOptions();

// Runs the expansion processor on the rule.
ProcessedExpansion processWithExpansionProcessor(const ExpansionRule& rule, const QString& pattern);

// Fetches an http or https page (at most 2 MiB, redirects only to as safe
// schemes) and answers on the main thread. `limit` is the longest silence of
// the server; the whole page must have come within webPageTotalLimit.
void fetchWebPage(const QString& address, std::chrono::milliseconds limit,
                  std::function<void(std::optional<QByteArray>, QString)> done);
// The output waits for the page: a server that sends a byte now and then
// would hold the expansion (and the user's typing) without end.
inline constexpr std::chrono::milliseconds webPageTotalLimit{10'000};
// The same with the overall limit given.
void fetchWebPageWithin(const QString& address, std::chrono::milliseconds idleLimit,
                        std::chrono::milliseconds totalLimit,
                        std::function<void(std::optional<QByteArray>, QString)> done);

// Opens a file or a web address with the desktop's handler.
bool openWithDesktop(const QString& line);

// Whether the rule's set may reach outside: never for a set the user
// imported or subscribed to; for the user's own sets after the user agreed
// once per set and kind (asked through `confirm`, nothing asked without it).
bool mayUseWithConsent(OutputConsentKind kind, const ExpansionRule& rule,
                       const std::function<bool(const QString& question)>& confirm);

// Everything above, for the X11 desktop.
ExpansionOutputEnvironment desktopOutputEnvironment(
    std::function<bool(const QString&)> canTypeText,
    std::function<bool(const QString& question)> confirm,
    std::function<bool(const QString&)> expandByName);

}  // namespace keystroke
