#include "keystroke/shell/SettingsFileNotice.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaType>
#include <QTimer>
#include <QVariant>

#include <cmath>

#include "foundation/LWDefaults.h"
#include "foundation/LWDefaultsFile.h"
#include "foundation/Logger.h"
#include "keystroke/shell/ShellPreferences.h"

namespace keystroke::shell::SettingsFileNotice {

namespace {

// What a stored value is, for the person's reading.
QString kindOfStored(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            return QStringLiteral("a list");
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            return QStringLiteral("a dictionary");
        case QMetaType::QByteArray:
            return QStringLiteral("data");
        case QMetaType::QDateTime:
            return QStringLiteral("a date");
        case QMetaType::QString:
            return QStringLiteral("the text \"%1\"").arg(value.toString().left(40));
        case QMetaType::Bool:
            return QStringLiteral("on or off");
        default:
            return value.canConvert<double>() ? QStringLiteral("the number %1").arg(value.toString().left(40))
                                              : QStringLiteral("a value");
    }
}

QString kindWanted(QMetaType::Type kind) {
    switch (kind) {
        case QMetaType::Bool:
            return QStringLiteral("on or off");
        case QMetaType::Int:
        case QMetaType::Double:
            return QStringLiteral("a number");
        default:
            return QStringLiteral("a text");
    }
}

bool isSettingContainer(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
        case QMetaType::QByteArray:
        case QMetaType::QDateTime:
            return true;
        default:
            return false;
    }
}

// Whether the store's readers take the value as the setting's kind; one
// they would read as something else is reset to the standard value and
// told. A text that is no number where a number belongs reads as 0, a text
// other than a number or YES/NO where on or off belongs reads as off
// ("maybe" would turn quick expansion off), and a number where a text
// belongs becomes its digits (a sound named "7").
bool fitsKind(const QVariant& stored, QMetaType::Type kind) {
    if (!stored.isValid() || LWDefaults::isAbsentMarker(stored)) {
        return true;
    }
    if (isSettingContainer(stored)) {
        return false;
    }
    const bool isText = stored.typeId() == QMetaType::QString;
    const QString text = isText ? stored.toString().trimmed() : QString();
    switch (kind) {
        case QMetaType::Bool: {
            if (!isText) {
                return true;
            }
            bool numbered = false;
            text.toLongLong(&numbered);
            return numbered || text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 ||
                   text.compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0;
        }
        case QMetaType::Int:
        case QMetaType::Double: {
            if (!isText) {
                return true;
            }
            bool numbered = false;
            const double number = text.toDouble(&numbered);
            return numbered && std::isfinite(number);
        }
        default:
            return isText;
    }
}

// Shown once the event loop runs: the start answers its first requests
// and expands first, the window comes a moment later.
void showSettingsNotice(const QString& message) {
    QTimer::singleShot(0, QCoreApplication::instance(), [message] {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillmate"), message);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    });
}

}  // namespace

QStringList resetMisfits(LWDefaults& defaults, QString* copy) {
    QStringList reset;
    QStringList keys;
    for (const ShellPreferences::NamedSetting& setting : ShellPreferences::namedSettings()) {
        const QVariant stored = defaults.objectForKey(setting.key);
        if (fitsKind(stored, setting.kind)) {
            continue;
        }
        keys << setting.key;
        reset << QStringLiteral("\"%1\" held %2 where %3 belongs")
                     .arg(setting.key, kindOfStored(stored), kindWanted(setting.kind));
    }
    if (keys.isEmpty()) {
        return reset;
    }
    // The values reset are still in the copy.
    *copy = LWDefaultsFile::keepCopy(defaults.filePath());
    for (const QString& key : keys) {
        defaults.setObjectForKey(QVariant(), key);
    }
    return reset;
}

QString text(const QString& loadProblem, const QString& settingsPath, const QStringList& reset,
             const QString& copy) {
    QStringList parts;
    if (!loadProblem.isEmpty()) {
        parts << loadProblem;
    }
    if (!reset.isEmpty()) {
        QString part = QStringLiteral(
                           "In the settings file %1, %2 setting(s) held a value of the wrong kind "
                           "and were reset to their standard values: %3. The other settings "
                           "were kept.")
                           .arg(settingsPath)
                           .arg(reset.size())
                           .arg(reset.join(QStringLiteral("; ")));
        if (!copy.isEmpty()) {
            part += QStringLiteral(" The file as it was is kept as %1.").arg(copy);
        }
        parts << part;
    }
    return parts.join(QStringLiteral("\n\n"));
}

void tellAtStart(LWDefaults& defaults) {
    static bool told = false;
    if (told) {
        return;
    }
    told = true;
    QString copy;
    const QStringList reset = resetMisfits(defaults, &copy);
    const QString message = text(defaults.loadProblem(), defaults.filePath(), reset, copy);
    if (message.isEmpty()) {
        return;
    }
    Logger::logWithLevel(Logger::Error, "%@", message);
    showSettingsNotice(message);
}

}  // namespace keystroke::shell::SettingsFileNotice
