#pragma once
// Include items that run: executable files of the includes folder, and
// AppleScript items (".applescript", ".scpt", ".scptd"), which this system
// cannot run. The include functions decide an item's kind and call these.
#include <QString>
#include <QStringList>

#include <optional>

#include "expansion/ExpansionText.h"

class ExpansionProcessor;

namespace ExecutableItems {

// Runs the executable file with the evaluated parameter as its only
// argument (no argument when the parameter is empty), in its own process
// group, with the time-out. Answers its output; the empty text when the
// item's set is not trusted; "<?>" when the output is not text; "<script
// error>" when it could not start or ran out of time (both logged).
// `environment`: "NAME=value" entries; nothing: the application's own.
QString executableItemResult(const QString& path, const QString& parameter, bool trusted,
                             double timeoutSeconds,
                             const std::optional<QStringList>& environment = std::nullopt);

// The same inside an expansion: the script environment, expansion paused
// meanwhile (and restored exactly), then the result block.
ExpansionText runExecutableItem(ExpansionProcessor& processor, const QString& path,
                                const QString& parameter, bool runScripts);

// An AppleScript item: "<script error: AppleScript is not available on this
// system>"; the empty text while scripts are off or when the file cannot be
// read.
ExpansionText appleScriptItemResult(ExpansionProcessor& processor, const QString& path,
                                    const QString& parameter, bool runScripts);

// A result that begins with a block "{{…}}" of assignments: they are
// applied, and when "postProcessing" begins with "marker" or "all" the rest
// is evaluated as expansion text (scripts only for "all", and only when the
// expansion may run them). Answers the rest.
QString resultAfterBlock(ExpansionProcessor& processor, const QString& result);

}  // namespace ExecutableItems
