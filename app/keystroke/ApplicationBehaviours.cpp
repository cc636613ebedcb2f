#include "keystroke/ApplicationBehaviours.h"

#include <QStringList>

#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMOptions.h"
#include "foundation/QMUtilities.h"
#include "foundation/system/LWProcess.h"
#include "keystroke/KeystrokeLog.h"
#include "keystroke/LWKeyboard.h"
#include "model/Abbreviation.h"
#include "platform/WindowSystem.h"

namespace keystroke {

namespace {

std::shared_ptr<LWAppSettings> frontSettings() {
    return LWAppSettings::settingsForFrontApplication();
}

bool frontBool(const char* key) {
    const std::shared_ptr<LWAppSettings> settings = frontSettings();
    return settings && settings->boolForKey(QString::fromLatin1(key));
}

bool defaultSet(const char* key) {
    return LWDefaults::userDefaults().boolForKey(QString::fromLatin1(key));
}

// Programs whose windows only ask for a password or a passphrase.
const QStringList& passwordPromptNames() {
    static const QStringList names{
        QStringLiteral("pinentry"),        QStringLiteral("gcr-prompter"),
        QStringLiteral("ssh-askpass"),     QStringLiteral("x11-ssh-askpass"),
        QStringLiteral("ksshaskpass"),     QStringLiteral("lxqt-openssh-askpass"),
        QStringLiteral("polkit-gnome-authentication-agent-1"),
        QStringLiteral("polkit-kde-authentication-agent-1"),
        QStringLiteral("polkit-mate-authentication-agent-1"),
        QStringLiteral("lxpolkit"),        QStringLiteral("lxqt-policykit-agent"),
        QStringLiteral("kwalletd5"),       QStringLiteral("kwalletd6"),
        QStringLiteral("gnome-keyring-prompt"),
    };
    return names;
}

}  // namespace

FrontApplicationTracker::FrontApplicationTracker(platform::WindowSystem* windows, pid_t ownPid)
    : windows_(windows), ownPid_(ownPid) {}

bool FrontApplicationTracker::refresh() {
    FrontApplicationFacts facts;
    if (windows_ && windows_->available()) {
        if (const auto active = windows_->activeWindowFacts()) {
            facts.pid = active->pid;
            facts.window = active->id;
            facts.instanceName = active->instanceName;
            facts.className = active->className;
            facts.title = active->title;
            facts.windowType = active->windowType;
            facts.modal = active->modal;
            facts.fullScreen = active->fullScreen;
            facts.focusTopLevel = active->focusTopLevel;
        }
        // A window of ours that holds the keyboard is in front, whatever
        // the active window says: without a window manager that names a
        // window long gone, and a manager announces a change only later.
        if (ownPid_ > 0 && facts.pid != ownPid_ && windows_->focusedProcessId() == ownPid_) {
            const unsigned long topLevel = facts.focusTopLevel;
            facts = FrontApplicationFacts{};
            facts.pid = ownPid_;
            facts.focusTopLevel = topLevel;
        }
    }
    facts.focusedRole = QStringLiteral("unknown");
    if (roles_) {
        if (const auto role = roles_->focusedElementRole(); role && !role->isEmpty())
            facts.focusedRole = *role;
    }
    const bool moved = facts.window != facts_.window || facts.pid != facts_.pid;
    facts_ = facts;
    if (windows_ && windows_->available()) {
        LWProcess::publishFront({facts_.window, facts_.pid, facts_.applicationName()});
    }
    return moved;
}

void FrontApplicationTracker::takeArrivedNews() {
    if (windows_ != nullptr && windows_->available())
        windows_->takeArrivedEvents();
}

bool FrontApplicationTracker::recheckOwnFront() {
    return isOwnApplication() && recheck();
}

bool FrontApplicationTracker::recheck() {
    if (windows_ == nullptr || !windows_->available())
        return false;
    refresh();
    return true;
}

bool ApplicationBehaviours::isKnownPasswordPrompt(const FrontApplicationFacts& facts) {
    if (facts.focusedRole == QLatin1String("AXSecureTextField") ||
        facts.focusedRole == QLatin1String("password text")) {
        return true;
    }
    for (const QString& name : passwordPromptNames()) {
        if (facts.instanceName.compare(name, Qt::CaseInsensitive) == 0 ||
            facts.className.compare(name, Qt::CaseInsensitive) == 0 ||
            facts.executableName.compare(name, Qt::CaseInsensitive) == 0 ||
            facts.instanceName.startsWith(QStringLiteral("pinentry"), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

bool ApplicationBehaviours::applicationRequiresBackspace() {
    const std::shared_ptr<LWAppSettings> settings = frontSettings();
    const bool perApplication = settings && settings->boolForKey(QStringLiteral("backspace"));
    log(-1, QStringLiteral("%1 - backspace setting of the front application").arg(perApplication));
    return defaultSet("backspace") || QMOptions::hasOption(QStringLiteral(" backspace")) ||
           perApplication || QMUtilities::keyboardInputMode() != 0;
}

bool ApplicationBehaviours::applicationSelectLastCharacterBeforeBackspace() {
    return frontBool("selectLast");
}

int ApplicationBehaviours::applicationTypeKeyBeforeBackspace() {
    const std::shared_ptr<LWAppSettings> settings = frontSettings();
    return settings ? settings->intForKeyIfAbsent(QStringLiteral("keyBeforeBS"), 0) : 0;
}

bool ApplicationBehaviours::applicationPastesWithControlKey() {
    return frontBool("controlV");
}

bool ApplicationBehaviours::applicationCanJumpByWords() {
    return !defaultSet("avoidWordJump") && frontBool("wordJump");
}

bool ApplicationBehaviours::applicationCanJumpByLines() {
    return !defaultSet("avoidLineJump") && frontBool("lineJump");
}

bool ApplicationBehaviours::applicationCanJumpByParagraphs() {
    return !defaultSet("avoidParaJump") && frontBool("paraJump");
}

bool ApplicationBehaviours::applicationSpecialLastCharacter() {
    return frontBool("lastSpecial");
}

QVariantMap ApplicationBehaviours::specialExpansionContextForAbbreviation(
    const Abbreviation& rule, const FrontApplicationFacts& facts, bool axContextCheck) {
    QVariantMap context;
    context.insert(QStringLiteral("abbreviation"), rule.abbreviation());
    context.insert(QStringLiteral("active application"), facts.applicationName());
    context.insert(QStringLiteral("quick expansion master switch"),
                   LWDefaults::userDefaults().boolForKeyDefaultValue(QStringLiteral("QuickExpansion"), true)
                       ? QStringLiteral("yes")
                       : QStringLiteral("no"));
    context.insert(QStringLiteral("fullscreen"), facts.fullScreen);
    if (!axContextCheck) {
        context.insert(QStringLiteral("check disabled"), QStringLiteral("1"));
        return context;
    }
    context.insert(QStringLiteral("focused application"),
                   facts.applicationName().isEmpty() ? QStringLiteral("unknown")
                                                     : facts.applicationName());
    if (facts.window != 0) {
        context.insert(QStringLiteral("focused window"),
                       facts.title.isEmpty() ? QStringLiteral("unknown") : facts.title);
        const bool dialog = facts.windowType == QLatin1String("DIALOG");
        // A modal dialog stands where the macOS desktop shows a sheet.
        context.insert(QStringLiteral("focused window role"),
                       facts.modal && dialog ? QStringLiteral("AXSheet") : QStringLiteral("AXWindow"));
        context.insert(QStringLiteral("focused window is modal"),
                       facts.modal ? QStringLiteral("1") : QStringLiteral("0"));
        context.insert(QStringLiteral("focused window subrole"),
                       facts.windowType.isEmpty() ? QStringLiteral("NORMAL") : facts.windowType);
    }
    context.insert(QStringLiteral("focused element role"),
                   facts.focusedRole.isEmpty() ? QStringLiteral("unknown") : facts.focusedRole);
    return context;
}

bool ApplicationBehaviours::specialExpansionContextDisabled(const QVariantMap& context) {
    const QString focused = context.value(QStringLiteral("focused application")).toString();
    if (focused.isEmpty())
        return false;
    // Launcher search fields: an expansion there would go into a query that
    // disappears with the window.
    const bool main = context.value(QStringLiteral("focused window is modal")).toString() != QLatin1String("1");
    const QString title = context.value(QStringLiteral("focused window")).toString();
    const auto disabledIn = [&](const char* setting) {
        return !LWDefaults::userDefaults().boolForKey(QString::fromLatin1(setting));
    };
    if (focused.compare(QStringLiteral("albert"), Qt::CaseInsensitive) == 0)
        return disabledIn("expandInAlbert") && title.isEmpty();
    if (focused.compare(QStringLiteral("ulauncher"), Qt::CaseInsensitive) == 0)
        return disabledIn("expandInUlauncher") && main;
    return false;
}

bool ApplicationBehaviours::inBackspaceSituation(QVariantMap& context) {
    if (context.value(QStringLiteral("must backspace")).toString() == QLatin1String("1"))
        return true;
    if (context.value(QStringLiteral("focused window role")).toString() == QLatin1String("AXSheet")) {
        context.insert(QStringLiteral("must backspace"), QStringLiteral("1"));
        log(-1, QStringLiteral("use backspace in sheet"));
        return true;
    }
    return false;
}

bool ApplicationBehaviours::contextRequiresClipboard(const QVariantMap& context) {
    if (context.value(QStringLiteral("focused window subrole")).toString() == QLatin1String("NOTIFICATION")) {
        log(-1, QStringLiteral("use clipboard in notification"));
        return true;
    }
    return false;
}

int ApplicationBehaviours::shortcutKeyCodeForKey(const QString& label, int defaultKeyCode) {
    const std::shared_ptr<LWKeyboard> keyboard = LWKeyboard::currentKeyboard();
    if (keyboard && !label.isEmpty()) {
        const char16_t wanted = label.toLower().at(0).unicode();
        for (int key = 0; key < 128; ++key) {
            std::uint32_t state = 0;
            if (keyboard->translateKey(key, 0, state) == wanted && state == 0) {
                log(-1, QStringLiteral("shortcut key = %1").arg(key));
                return key;
            }
        }
        log(-1, QStringLiteral("Cannot locate %1 on keyboard \"%2\"").arg(label, keyboard->layoutName()));
    }
    return defaultKeyCode;
}

}  // namespace keystroke
