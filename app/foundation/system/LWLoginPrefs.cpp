#include "foundation/system/LWLoginPrefs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <vector>

#include "foundation/LWDefaults.h"
#include "foundation/QMHooks.h"
#include "foundation/system/LWUtilities.h"
#include "foundation/system/SystemLogging.h"

namespace {

const QString ownKey = QStringLiteral("X-Quillmate-Login-Item");
const QString pathKey = QStringLiteral("X-Quillmate-Path");
const QString filePrefix = QStringLiteral("quillmate-login-item");

struct LoginItem {
    QString file;
    QString programPath;
};

// Escapes for a value of type string: backslash and the control characters
// that would end the line.
QString escapeString(const QString& value) {
    QString out;
    for (QChar c : value) {
        switch (c.unicode()) {
            case '\\':
                out += QLatin1String("\\\\");
                break;
            case '\n':
                out += QLatin1String("\\n");
                break;
            case '\t':
                out += QLatin1String("\\t");
                break;
            case '\r':
                out += QLatin1String("\\r");
                break;
            default:
                out += c;
        }
    }
    return out;
}

QString unescapeString(QStringView value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 's':
                out += QLatin1Char(' ');
                break;
            default:
                out += next;
        }
    }
    return out;
}

// The login item a desktop file describes, when it is one of ours.
std::optional<LoginItem> readItem(const QString& file) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(input.read(64 * 1024));
    bool inEntry = false, ours = false;
    QString path;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inEntry || equals <= 0) {
            continue;
        }
        const QStringView key = line.left(equals).trimmed();
        const QStringView value = line.mid(equals + 1).trimmed();
        if (key == ownKey) {
            ours = value == QLatin1String("true");
        } else if (key == pathKey) {
            path = unescapeString(value);
        }
    }
    if (!ours || path.isEmpty()) {
        return std::nullopt;
    }
    return LoginItem{file, path};
}

// The number in a file name we gave ("quillmate-login-item-<n>.desktop"),
// 0 for any other name.
long long itemNumber(const QString& fileName) {
    const QString head = filePrefix + QLatin1Char('-');
    if (!fileName.startsWith(head) || !fileName.endsWith(QLatin1String(".desktop"))) {
        return 0;
    }
    bool ok = false;
    const long long number =
        QStringView(fileName).mid(head.size(), fileName.size() - head.size() - 8).toLongLong(&ok);
    return ok && number > 0 ? number : 0;
}

// The desktop files in list order: ours by the number they were given (a new
// item is appended with the next one), any others after them by name.
QStringList desktopFiles(const QDir& directory) {
    QStringList files = directory.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    std::stable_sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        const long long na = itemNumber(a), nb = itemNumber(b);
        if (na == 0 || nb == 0) {
            return na != 0 && nb == 0;
        }
        return na < nb;
    });
    return files;
}

std::vector<LoginItem> ourItems() {
    std::vector<LoginItem> items;
    const QDir directory(LWLoginPrefs::autostartDirectory());
    for (const QString& name : desktopFiles(directory)) {
        if (auto item = readItem(directory.filePath(name))) {
            items.push_back(*item);
        }
    }
    return items;
}

std::optional<LoginItem> findItem(const QString& namePart) {
    for (const LoginItem& item : ourItems()) {
        if (QFileInfo(item.programPath).fileName().startsWith(namePart, Qt::CaseInsensitive)) {
            return item;
        }
    }
    return std::nullopt;
}

}  // namespace

QString LWLoginPrefs::autostartDirectory() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QFileInfo(base).isAbsolute()) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return QDir::cleanPath(base) + QStringLiteral("/autostart");
}

QString LWLoginPrefs::execValueForPath(const QString& path) {
    // Quoting rule of Exec: inside double quotes, '"', '`', '$' and '\' take
    // a backslash. '%' starts a field code, so a literal one is doubled. Then
    // the general string escapes apply to the whole value.
    QString quoted = QStringLiteral("\"");
    for (QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        } else if (c == QLatin1Char('%')) {
            quoted += QLatin1Char('%');
        }
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return escapeString(quoted);
}

void LWLoginPrefs::addAppAsLoginItem(const QString& path) {
    const QDir directory(autostartDirectory());
    if (!directory.mkpath(QStringLiteral("."))) {
        qCDebug(lcLoginItem) << "cannot create" << directory.path();
        return;
    }
    // Appended as the last item: the number after the highest in use, and a
    // name no other file has, so a file that is not ours is never overwritten.
    long long number = 0;
    for (const QString& name : directory.entryList({QStringLiteral("*.desktop")}, QDir::Files)) {
        number = std::max(number, itemNumber(name));
    }
    QString file;
    do {
        file = directory.filePath(QStringLiteral("%1-%2.desktop").arg(filePrefix).arg(++number));
    } while (QFileInfo::exists(file));
    const QString name = QCoreApplication::applicationName().isEmpty()
                             ? QStringLiteral("Quillmate")
                             : QCoreApplication::applicationName();
    const QString text =
        QStringLiteral(
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=%1\n"
            "Exec=%2\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n"
            "%3=true\n"
            "%4=%5\n")
            .arg(escapeString(name), execValueForPath(path), ownKey, pathKey, escapeString(path));
    QSaveFile output(file);
    if (!output.open(QIODevice::WriteOnly) || output.write(text.toUtf8()) < 0 || !output.commit()) {
        qCDebug(lcLoginItem) << "cannot write" << file;
    }
}

void LWLoginPrefs::deleteAppFromLoginItem(const QString& path) {
    for (const LoginItem& item : ourItems()) {
        if (item.programPath == path) {
            QFile::remove(item.file);
        }
    }
}

std::optional<QString> LWLoginPrefs::findAppInLoginItems(const QString& namePart) {
    if (const auto item = findItem(namePart)) {
        return item->programPath;
    }
    return std::nullopt;
}

void LWLoginPrefs::updateLoginItemsForPath(bool add, const QString& namePart,
                                           const QString& ownPath) {
    qCDebug(lcLoginItem) << "add/remove" << namePart << "(" << add << "):" << ownPath;
    std::optional<LoginItem> found = findItem(namePart);
    if (found) {
        qCDebug(lcLoginItem) << "found" << found->programPath;
    }
    while (found) {
        if (found->programPath == ownPath) {
            if (add) {
                qCDebug(lcLoginItem) << "already installed";
            } else {
                qCDebug(lcLoginItem) << "removing login item";
                deleteAppFromLoginItem(ownPath);
            }
            return;
        }
        qCDebug(lcLoginItem) << "removing older login item";
        deleteAppFromLoginItem(found->programPath);
        const std::optional<LoginItem> next = findItem(namePart);
        if (next && next->file == found->file) {
            return;  // the removal failed: change nothing more
        }
        found = next;
    }
    if (add) {
        qCDebug(lcLoginItem) << "adding login item";
        addAppAsLoginItem(ownPath);
    }
}

void LWLoginPrefs::updateMyselfInLoginItemsHideSettingNamePart(bool add, int,
                                                               const QString& namePart) {
    updateLoginItemsForPath(add, namePart, QCoreApplication::applicationFilePath());
}

void LWLoginPrefs::updateMyselfInLoginItemsHiddenNamePart(bool add, bool hidden,
                                                          const QString& namePart) {
    updateMyselfInLoginItemsHideSettingNamePart(add, hidden ? 1 : 0, namePart);
}

void LWLoginPrefs::updateMyselfInLoginItemsNamePart(bool add, const QString& namePart) {
    updateMyselfInLoginItemsHideSettingNamePart(add, 2, namePart);
}

std::future<void> LWLoginPrefs::updateLoginEntry() {
    QMHooks::setInstalled(QMHooks::Hook::LoginItem);
    if (LWUtilities::installationMode()) {
        std::promise<void> nothing;
        nothing.set_value();
        return nothing.get_future();
    }
    const bool add = LWDefaults::userDefaults().boolForKey(QStringLiteral("Start at Login"));
    return std::async(std::launch::async, [add] {
        updateMyselfInLoginItemsNamePart(add, QStringLiteral("Quillmate"));
    });
}
