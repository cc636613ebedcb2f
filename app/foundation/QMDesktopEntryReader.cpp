#include "foundation/QMDesktopEntryReader.h"

#include <QFile>
#include <QHash>
#include <QLocale>

namespace QMDesktopEntryReader {

namespace {

constexpr qint64 desktopFileByteLimit = 1024 * 1024;

// The user's language in the form localized keys use (from LC_ALL,
// LC_MESSAGES or LANG, else Qt's idea of it).
QString userMessagesLocale() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) {
            return value;
        }
    }
    return QLocale::system().name();
}

}  // namespace

QString unescapedValue(QStringView value) {
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            result += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            result += u' ';
            break;
        case 'n':
            result += u'\n';
            break;
        case 't':
            result += u'\t';
            break;
        case 'r':
            result += u'\r';
            break;
        case '\\':
            result += u'\\';
            break;
        default:
            // Not an escape of string values (e.g. "\;" of lists, or the
            // Exec line's own "\""): kept for the next reader.
            result += c;
            result += next;
        }
    }
    return result;
}

std::optional<QStringList> execArguments(QStringView execLine) {
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    bool dropArgument = false;  // a field code stood here
    auto finish = [&] {
        if (inArgument && !dropArgument) {
            arguments.append(current);
        }
        current.clear();
        inArgument = false;
        dropArgument = false;
    };
    for (qsizetype i = 0; i < execLine.size(); ++i) {
        const QChar c = execLine[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < execLine.size() &&
                       QStringView(u"\"`$\\").contains(execLine[i + 1])) {
                current += execLine[++i];
            } else if (c == u'%' && i + 1 < execLine.size() && execLine[i + 1] == u'%') {
                current += u'%';
                ++i;
            } else {
                current += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            finish();
            continue;
        }
        inArgument = true;
        if (c == u'"') {
            quoted = true;
        } else if (c == u'%' && i + 1 < execLine.size()) {
            const QChar code = execLine[++i];
            if (code == u'%') {
                current += u'%';
            } else if (current.isEmpty() && (i + 1 == execLine.size() || execLine[i + 1] == u' ' ||
                                             execLine[i + 1] == u'\t')) {
                // A code alone is replaced by nothing at all (no empty argument).
                dropArgument = true;
            }
            // Inside an argument the code itself is left out.
        } else {
            current += c;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    finish();
    return arguments;
}

QStringList localeKeys(const QString& locale) {
    QString text = locale;
    QString modifier;
    if (const qsizetype at = text.indexOf(u'@'); at >= 0) {
        modifier = text.mid(at + 1);
        text.truncate(at);
    }
    if (const qsizetype dot = text.indexOf(u'.'); dot >= 0) {
        text.truncate(dot);
    }
    QString language = text;
    QString country;
    if (const qsizetype underscore = text.indexOf(u'_'); underscore >= 0) {
        language = text.left(underscore);
        country = text.mid(underscore + 1);
    }
    QStringList keys;
    if (language.isEmpty() || language == QLatin1String("C") || language == QLatin1String("POSIX")) {
        return keys;
    }
    if (!country.isEmpty() && !modifier.isEmpty()) {
        keys << language + u'_' + country + u'@' + modifier;
    }
    if (!country.isEmpty()) {
        keys << language + u'_' + country;
    }
    if (!modifier.isEmpty()) {
        keys << language + u'@' + modifier;
    }
    keys << language;
    return keys;
}

std::optional<Entry> parse(const QByteArray& text, const QString& locale) {
    const QString content = QString::fromUtf8(text);
    bool inEntry = false;
    bool sawEntry = false;
    QHash<QString, QString> values;  // raw values of the main group, first one kept
    for (QStringView line : QStringView(content).split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#')) {
            continue;
        }
        if (trimmed.startsWith(u'[')) {
            // Only the first "[Desktop Entry]" counts; actions and other
            // groups are someone else's.
            inEntry = !sawEntry && trimmed == QLatin1String("[Desktop Entry]");
            sawEntry = sawEntry || inEntry;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inEntry || equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed().toString();
        if (!values.contains(key)) {
            // Blanks after "=" are not part of the value.
            values.insert(key, line.mid(equals + 1).trimmed().toString());
        }
    }
    if (!sawEntry) {
        return std::nullopt;
    }
    auto localized = [&](const QString& key) {
        for (const QString& suffix : localeKeys(locale.isEmpty() ? userMessagesLocale() : locale)) {
            const auto found = values.constFind(key + u'[' + suffix + u']');
            if (found != values.cend()) {
                return unescapedValue(*found);
            }
        }
        return unescapedValue(values.value(key));
    };
    Entry entry;
    entry.type = unescapedValue(values.value(QStringLiteral("Type")));
    entry.name = localized(QStringLiteral("Name"));
    entry.execLine = unescapedValue(values.value(QStringLiteral("Exec")));
    entry.exec = execArguments(entry.execLine).value_or(QStringList());
    return entry;
}

std::optional<Entry> read(const QString& path, const QString& locale) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > desktopFileByteLimit) {
        return std::nullopt;
    }
    return parse(file.read(desktopFileByteLimit), locale);
}

}  // namespace QMDesktopEntryReader
