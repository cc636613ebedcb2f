#pragma once
// Reading desktop entry files (".desktop") in the freedesktop.org format
// that desktops write them in: only the "[Desktop Entry]" group,
// string escapes (\s \n \t \r \\), localized keys ("Name[de]") chosen for the
// user's language, and the Exec line split into the program and its
// arguments by its own quoting rules, with the field codes (%f, %U, …)
// dropped. The writing side is QMDesktopEntry.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace QMDesktopEntryReader {

struct Entry {
    QString type;      // "Application", "Link", "Directory"
    QString name;      // in the user's language where the file has it
    QString execLine;  // the Exec value as written (escapes resolved)
    QStringList exec;  // program and arguments; empty without a readable Exec
};

// The "[Desktop Entry]" group of a file's text; none when the text has no
// such group. `locale` names the user's language as "lang_COUNTRY@MODIFIER"
// (an encoding such as ".UTF-8" is ignored); empty: the system's.
std::optional<Entry> parse(const QByteArray& text, const QString& locale = QString());
// The same for a file (at most 1 MB is read).
std::optional<Entry> read(const QString& path, const QString& locale = QString());

// A string value with its escapes resolved.
QString unescapedValue(QStringView value);
// An Exec value (escapes already resolved) as program and arguments; none
// when a quote is left open. Field codes are dropped: one that stands alone
// takes its argument with it; "%%" is a percent sign.
std::optional<QStringList> execArguments(QStringView execLine);

// The keys to try for a localized key, most specific first:
// lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang.
QStringList localeKeys(const QString& locale);

}  // namespace QMDesktopEntryReader
