#pragma once
// The desktop entry that makes this program the handler of "quillmate:"
// links (MIME type x-scheme-handler/quillmate), installed for this user under
// $XDG_DATA_HOME/applications, and the user's default choice for that type in
// $XDG_CONFIG_HOME/mimeapps.list when the user has made none.
#include <QString>

#include <optional>

namespace QMDesktopEntry {

inline constexpr const char* fileName = "quillmate-url-handler.desktop";
inline constexpr const char* schemeMimeType = "x-scheme-handler/quillmate";
// The option with which a link start tells the running instance that the URL
// came from a link (so that changing commands ask the user first).
inline constexpr const char* fromLinkOption = "--from-link";

// One argument of an Exec= line, always quoted: inside the quotes '"', '`',
// '$' and '\' are escaped, "%" is doubled, and the backslashes of the result
// are escaped once more for the value as a whole. Nothing for text that
// cannot stand in one line.
std::optional<QString> quotedExecArgument(const QString& argument);
// The entry's text for the program at that path.
std::optional<QString> urlHandlerEntry(const QString& executablePath);

// Writes the entry when it is missing or differs, and adds the default choice
// when mimeapps.list names none. Folders: empty means the XDG defaults.
bool installURLHandler(const QString& executablePath, QString* error = nullptr,
                       const QString& dataHome = QString(), const QString& configHome = QString());

// mimeapps.list text with the default choice for the scheme added under
// "[Default Applications]", unless it already names one.
QString mimeAppsWithDefault(const QString& text);

}  // namespace QMDesktopEntry
