#include "keystroke/shell/SettingsFileNotice.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QVariant>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "keystroke/shell/HotKeyRules.h"
#include "keystroke/shell/ShellPreferences.h"

namespace keystroke::shell::SettingsFileNotice {

namespace {

// Shown once the event loop runs: the start answers its first requests
// and expands first, the window comes a moment later.
void showSettingsNotice(const QString& message, const QString& name) {
    QTimer::singleShot(0, QCoreApplication::instance(), [message, name] {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillmate"), message);
        box->setObjectName(name);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    });
}

struct StartNotice {
    bool checked = false;
    bool told = false;
    QString message;
};

StartNotice& startNotice() {
    static StartNotice notice;
    return notice;
}

bool isStoredValue(const QVariant& value) {
    return value.isValid() && !LWDefaults::isAbsentMarker(value);
}

// The shortcuts as stored after the refusals: a later one that repeats an
// earlier one is moved as the hot keys' set-up would move it, here with a
// word.
void resolveStoredHotKeys(LWDefaults& defaults, QStringList& told) {
    using ShellPreferences::hotKeySettingKeys;
    QStringList stored;
    for (const QString& key : hotKeySettingKeys()) {
        stored << defaults.stringForKey(key);
    }
    const QStringList resolved = GlobalHotKeys::resolveClashes(stored);
    for (int slot = 0; slot < resolved.size(); ++slot) {
        if (resolved.at(slot) == stored.at(slot)) {
            continue;
        }
        const QString key = hotKeySettingKeys().at(slot);
        const qsizetype first = stored.indexOf(stored.at(slot));
        QString entry = QStringLiteral("\"%1\" held %2, the shortcut of %3 as well")
                            .arg(key, HotKeyRules::readableDescription(stored.at(slot)),
                                 QString::fromLatin1(GlobalHotKeys::slots()[first].title));
        entry +=
            resolved.at(slot).isEmpty()
                ? QStringLiteral("; it was cleared, since the replacement shortcuts are taken too")
                : QStringLiteral("; it was moved to %1")
                      .arg(HotKeyRules::readableDescription(resolved.at(slot)));
        told << entry;
        defaults.setStringForKey(resolved.at(slot), key);
    }
}

}  // namespace

QStringList resetMisfits(LWDefaults& defaults, QString* copy) {
    using namespace ShellPreferences;
    QStringList told;
    QStringList refusedKeys;
    QList<std::pair<QString, QVariant>> rewritten;
    // Earlier versions' replacement shortcuts are today's, before they are
    // read: their extra bits were ours, not the person's.
    for (const QString& key : hotKeySettingKeys()) {
        const qsizetype former =
            GlobalHotKeys::formerReplacementHotKeys().indexOf(defaults.stringForKey(key));
        if (former >= 0) {
            defaults.setStringForKey(GlobalHotKeys::replacementHotKeys().at(former), key);
        }
    }
    for (const NamedSetting& setting : namedSettings()) {
        const QVariant stored = defaults.objectForKey(setting.key);
        if (!isStoredValue(stored)) {
            continue;
        }
        const Reading reading = readSetting(setting, stored, ReadFor::Start);
        if (!reading.value) {
            refusedKeys << setting.key;
            told << QStringLiteral("\"%1\" held %2").arg(setting.key, reading.heldReason());
        } else if (needsStoredForm(stored, *reading.value)) {
            rewritten.append({setting.key, *reading.value});
        }
    }
    for (const QString& key : refusedKeys) {
        defaults.setObjectForKey(QVariant(), key);
    }
    // The same values, in the one form every road stores.
    for (const auto& [key, value] : rewritten) {
        storeValue(defaults, key, value);
    }
    resolveStoredHotKeys(defaults, told);
    if (!told.isEmpty()) {
        // What went back to its standard value is still in the copy: the
        // bytes read at start, whatever was written since.
        *copy = defaults.keepCopyOfFileAsRead();
    }
    defaults.forgetFileAsRead();
    return told;
}

QString text(const QString& loadProblem, const QString& settingsPath, const QStringList& reset,
             const QString& copy) {
    QStringList parts;
    if (!loadProblem.isEmpty()) {
        parts << loadProblem;
    }
    if (!reset.isEmpty()) {
        QString part = QStringLiteral(
                           "In the settings file %1, %2 setting(s) held a value that does not fit "
                           "them and went back to their standard values or were moved: %3. The "
                           "other settings were kept.")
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

QString saveFailureText(const QString& settingsPath, const QString& reason) {
    return QStringLiteral(
               "Quillmate cannot save its settings to %1 (%2). Changes to the settings hold while "
               "Quillmate runs and are lost when it ends, until the folder %3 can be written "
               "again.")
        .arg(settingsPath, reason, QFileInfo(settingsPath).absolutePath());
}

void checkAtStart(LWDefaults& defaults) {
    StartNotice& notice = startNotice();
    if (notice.checked) {
        return;
    }
    notice.checked = true;
    QString copy;
    const QStringList reset = resetMisfits(defaults, &copy);
    notice.message = text(defaults.loadProblem(), defaults.filePath(), reset, copy);
    if (!notice.message.isEmpty()) {
        Logger::logWithLevel(Logger::Error, "%@", notice.message);
    }
}

void tellAtStart(LWDefaults& defaults) {
    StartNotice& notice = startNotice();
    if (notice.told) {
        return;
    }
    notice.told = true;
    checkAtStart(defaults);
    if (!notice.message.isEmpty()) {
        showSettingsNotice(notice.message, QStringLiteral("settingsFileNotice"));
    }
    const QString path = defaults.filePath();
    defaults.setSaveFailureReporter([path](const QString& reason) {
        const QString message = saveFailureText(path, reason);
        Logger::logWithLevel(Logger::Error, "%@", message);
        showSettingsNotice(message, QStringLiteral("settingsSaveFailure"));
    });
}

}  // namespace keystroke::shell::SettingsFileNotice
