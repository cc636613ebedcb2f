// Classification of the current keyboard input source and of the application
// that holds secure keyboard input, and the sound cache after a wake.
#include <QDBusConnection>
#include <QMutex>
#include <QObject>

#include <mutex>

#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMOptions.h"
#include "foundation/QMUtilities.h"
#include "foundation/sound/SoundExtensions.h"
#include "foundation/QMHooks.h"
#include "foundation/system/LWProcess.h"

namespace {

struct KeyboardHookState {
    QMutex mutex;
    std::function<std::optional<QMUtilities::KeyboardSource>()> hook;
};

KeyboardHookState& keyboardHook() {
    static KeyboardHookState s;
    return s;
}

std::optional<QMUtilities::KeyboardSource> currentKeyboardSource() {
    std::function<std::optional<QMUtilities::KeyboardSource>()> hook;
    {
        QMutexLocker lock(&keyboardHook().mutex);
        hook = keyboardHook().hook;
    }
    if (!hook) {
        QMHooks::reportMissingUse(QMHooks::Hook::KeyboardSource);
        return std::nullopt;
    }
    return hook();
}

// Receives the login manager's sleep signal.
class WakeReceiver : public QObject {
    Q_OBJECT
  public Q_SLOTS:
    void prepareForSleep(bool goingToSleep) {
        if (!goingToSleep) {
            QMUtilities::wakeUpFromSleep();
        }
    }
};

}  // namespace

void QMUtilities::setKeyboardSourceHook(std::function<std::optional<KeyboardSource>()> hook) {
    QMutexLocker lock(&keyboardHook().mutex);
    QMHooks::setInstalled(QMHooks::Hook::KeyboardSource, bool(hook));
    keyboardHook().hook = std::move(hook);
}

bool QMUtilities::sourceNameMatchesEntry(const QString& name, const QString& entry) {
    if (entry == name) {
        return true;
    }
    const bool leading = entry.startsWith(u'*');
    const bool trailing = entry.size() > 1 && entry.endsWith(u'*');
    if (leading && trailing) {
        return name.contains(entry.mid(1, entry.size() - 2));
    }
    if (leading) {
        return name.endsWith(entry.mid(1));
    }
    if (trailing) {
        return name.startsWith(entry.left(entry.size() - 1));
    }
    return false;
}

bool QMUtilities::keyboardIsInList(const QString& key) {
    const QVariant value = LWAppSettings::appSettingsDictionary().value(key);
    const bool isList =
        value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
    Logger::logWithLevel(Logger::Trace, "keyboard list (%@): %@", key, value);
    if (!isList) {
        return false;
    }
    const auto source = currentKeyboardSource();
    if (!source) {
        return false;
    }
    for (const QVariant& entry : value.toList()) {
        if (entry.typeId() == QMetaType::QString &&
            sourceNameMatchesEntry(source->name, entry.toString())) {
            return true;
        }
    }
    return false;
}

int QMUtilities::keyboardInputMode() {
    const auto source = currentKeyboardSource();
    if (source && source->isInputMode) {
        return keyboardIsInList(QStringLiteral("safeInputSources")) ? 1 : 2;
    }
    return keyboardIsInList(QStringLiteral("unsafeInputSources")) ? 2 : 0;
}

bool QMUtilities::allowAllInputModes() {
    return LWDefaults::userDefaults().boolForKey(QStringLiteral("allowAllSources")) ||
           QMOptions::hasOption(QMOptions::allLanguages);
}

const std::map<QString, int>& QMUtilities::secureInputCategoryTable() {
    // Keyed by the lower-cased window class (the second WM_CLASS string),
    // which is how applications are told apart on this desktop.
    static const std::map<QString, int> table = {
        // Web browsers: their password fields grab the keyboard.
        {"firefox", SecureInputBrowser},
        {"google-chrome", SecureInputBrowser},
        {"chromium", SecureInputBrowser},
        {"brave-browser", SecureInputBrowser},
        {"microsoft-edge", SecureInputBrowser},
        {"opera", SecureInputBrowser},
        {"vivaldi-stable", SecureInputBrowser},
        {"epiphany", SecureInputBrowser},
        // Greeters and screen lockers.
        {"lightdm-gtk-greeter", SecureInputLoginWindow},
        {"xscreensaver", SecureInputLoginWindow},
        // Terminals with a secure keyboard mode or a password prompt.
        {"xterm", SecureInputTerminal},
        {"gnome-terminal-server", SecureInputTerminal},
        {"gnome-terminal", SecureInputTerminal},
        {"konsole", SecureInputTerminal},
        {"alacritty", SecureInputTerminal},
        {"kitty", SecureInputTerminal},
        {"xfce4-terminal", SecureInputTerminal},
        {"urxvt", SecureInputTerminal},
        // Password managers.
        {"1password", SecureInputPasswordManager},
        {"bitwarden", SecureInputPasswordManager},
        {"keepassxc", SecureInputPasswordManager},
        {"keepass2", SecureInputPasswordManager},
        // Authentication prompts of the system.
        {"polkit-gnome-authentication-agent-1", SecureInputSystemAuthentication},
        {"gcr-prompter", SecureInputSystemAuthentication},
        {"pinentry", SecureInputSystemAuthentication},
        {"ssh-askpass", SecureInputSystemAuthentication},
    };
    return table;
}

int QMUtilities::secureInputCategoryFor(const QString& windowClass, const QString& name,
                                        bool stillRunning, QString* displayName) {
    if (displayName != nullptr) {
        *displayName = name;
    }
    if (!stillRunning) {
        return SecureInputExited;
    }
    // A helper that fills in passwords on a browser's behalf names the
    // browser in parentheses: "AutoFill (Firefox)".
    if (name.startsWith(QLatin1String("AutoFill ("))) {
        const qsizetype open = name.indexOf(u'(');
        const qsizetype close = name.lastIndexOf(u')');
        if (open >= 0 && close > open + 1 && displayName != nullptr) {
            *displayName = name.mid(open + 1, close - open - 1);
        }
        return SecureInputBrowser;
    }
    const auto& table = secureInputCategoryTable();
    const auto it = table.find(windowClass.toLower());
    return it == table.end() ? SecureInputGeneric : it->second;
}

int QMUtilities::secureInputCategoryForProcess(LWProcess* process, QString* displayName) {
    if (process == nullptr) {
        if (displayName != nullptr) {
            *displayName = QString();
        }
        return SecureInputGeneric;
    }
    const QString name = process->name();
    return secureInputCategoryFor(process->identifier(), name.isNull() ? QString("") : name,
                                  process->isStillRunning(), displayName);
}

std::optional<QString> QMUtilities::secureInputTerminalMenuKeyForClass(const QString& windowClass) {
    // xterm is the terminal here with a menu command for a secure keyboard
    // (Ctrl + left click, "Secure Keyboard").
    if (windowClass.compare(QLatin1String("XTerm"), Qt::CaseInsensitive) == 0 ||
        windowClass.compare(QLatin1String("UXTerm"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("secinput.body.terminal.menu.main");
    }
    return std::nullopt;
}

std::optional<QString> QMUtilities::secureInputTerminalMenuKeyForProcess(LWProcess* process) {
    if (process == nullptr) {
        return std::nullopt;
    }
    return secureInputTerminalMenuKeyForClass(process->identifier());
}

QString QMUtilities::secureInputCategoryTag(int category) {
    switch (category) {
        case SecureInputBrowser:
            return QStringLiteral("browser");
        case SecureInputLoginWindow:
            return QStringLiteral("loginwindow");
        case SecureInputTerminal:
            return QStringLiteral("terminal");
        case SecureInputPasswordManager:
            return QStringLiteral("pwmanager");
        case SecureInputSystemAuthentication:
            return QStringLiteral("systemauth");
        case SecureInputExited:
            return QStringLiteral("exited");
        default:
            return QStringLiteral("generic");
    }
}

void QMUtilities::registerWakeNotification() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Lives as long as the process, like the connection it serves.
        static auto* const receiver = new WakeReceiver;
        const bool connected = QDBusConnection::systemBus().connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            receiver, SLOT(prepareForSleep(bool)));
        Logger::logWithLevel(Logger::Trace, "wake notification %@",
                             connected ? "registered" : "unavailable");
    });
}

void QMUtilities::wakeUpFromSleep() {
    if (LWDefaults::userDefaults().boolForKey(QStringLiteral("soundLog"))) {
        Logger::logWithLevel(Logger::Info, "+SL: emptying sound cache");
    }
    QMUtilitiesSounds::resetCaches();
}

#include "QMUtilitiesInput.moc"
