#include "foundation/QMDesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"

namespace {

// The base folder of an XDG variable: the parent of the application's own
// folder in it.
QString baseOf(const QString& applicationFolder) {
    return QFileInfo(applicationFolder).absolutePath();
}

bool writeIfChanged(const QString& path, const QString& text, QString* error) {
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == text.toUtf8()) {
        return true;
    }
    current.close();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot create the folder of %1").arg(path);
        }
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        }
        return false;
    }
    return true;
}

}  // namespace

namespace QMDesktopEntry {

std::optional<QString> quotedExecArgument(const QString& argument) {
    if (argument.isEmpty() || argument.contains(u'\n') || argument.contains(u'\r') ||
        argument.contains(QChar(0))) {
        return std::nullopt;
    }
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        switch (c.unicode()) {
            case '"':
            case '`':
            case '$':
            case '\\':
                quoted += u'\\';
                quoted += c;
                break;
            case '%':
                quoted += QStringLiteral("%%");
                break;
            default:
                quoted += c;
        }
    }
    quoted += u'"';
    // The Exec value is a string value: its backslashes are escaped again.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return quoted;
}

std::optional<QString> urlHandlerEntry(const QString& executablePath) {
    const auto program = quotedExecArgument(executablePath);
    if (!program) {
        return std::nullopt;
    }
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Quillmate\n"
               "Comment=Opens quillmate: links in the running Quillmate\n"
               "Exec=%1 %2 %u\n"
               "NoDisplay=true\n"
               "Terminal=false\n"
               "MimeType=%3;\n")
        .arg(*program, QLatin1String(fromLinkOption), QLatin1String(schemeMimeType));
}

QString mimeAppsWithDefault(const QString& text) {
    const QString header = QStringLiteral("[Default Applications]");
    const QString entry =
        QStringLiteral("%1=%2").arg(QLatin1String(schemeMimeType), QLatin1String(fileName));
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();
    }
    qsizetype section = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line == header) {
            section = i;
        } else if (line.startsWith(u'[')) {
            if (section >= 0) {
                break;
            }
        } else if (section >= 0 && line.startsWith(QLatin1String(schemeMimeType)) &&
                   line.mid(qsizetype(std::strlen(schemeMimeType))).trimmed().startsWith(u'=')) {
            return text;  // the user's own choice stays
        }
    }
    if (section >= 0) {
        lines.insert(section + 1, entry);
    } else {
        if (!lines.isEmpty()) {
            lines.append(QString());
        }
        lines.append(header);
        lines.append(entry);
    }
    return lines.join(u'\n') + u'\n';
}

bool installURLHandler(const QString& executablePath, QString* error, const QString& dataHome,
                       const QString& configHome) {
    const auto entry = urlHandlerEntry(executablePath);
    if (!entry) {
        if (error != nullptr) {
            *error = QStringLiteral("the program's path cannot stand in a desktop entry");
        }
        return false;
    }
    const QString data = dataHome.isEmpty() ? baseOf(QMPaths::dataDirectory()) : dataHome;
    const QString config = configHome.isEmpty() ? baseOf(QMPaths::configDirectory()) : configHome;
    const QString entryPath = QDir(data).filePath(QStringLiteral("applications/") + fileName);
    if (!writeIfChanged(entryPath, *entry, error)) {
        return false;
    }
    const QString mimeApps = QDir(config).filePath(QStringLiteral("mimeapps.list"));
    QString current;
    QFile file(mimeApps);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            if (error != nullptr) {
                *error = QStringLiteral("cannot read %1").arg(mimeApps);
            }
            return false;
        }
        current = QString::fromUtf8(file.readAll());
        file.close();
    }
    const QString updated = mimeAppsWithDefault(current);
    if (updated != current && !writeIfChanged(mimeApps, updated, error)) {
        return false;
    }
    Logger::logWithLevel(Logger::Debug, "URL handler entry: %@", entryPath);
    return true;
}

}  // namespace QMDesktopEntry
