#include "windows/editor/editing/EditorAlerts.h"

#include <QCoreApplication>
#include <QHash>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace editor::editing {

namespace {

QString alertText(const char* text) {
    return QCoreApplication::translate("ListController", text);
}

}  // namespace

QString onThisComputer(const QString& text) {
    QString result = text;
    return result.replace(QStringLiteral("on this Mac"), QStringLiteral("on this computer"));
}

int MessageBoxAlertPresenter::runAlert(const AlertRequest& request) {
    if (request.beep) {
        QApplication::beep();
    }
    QMessageBox box(window_);
    box.setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    box.setIcon(QMessageBox::Warning);
    box.setText(request.message);
    box.setInformativeText(request.informative);
    QList<QPair<QAbstractButton*, int>> answers;
    auto add = [&](const QString& title, QMessageBox::ButtonRole role, int code) {
        if (!title.isEmpty()) {
            answers.append({box.addButton(title, role), code});
        }
    };
    if (request.style == AlertRequest::Style::Modern) {
        for (qsizetype i = 0; i < request.buttons.size(); ++i) {
            add(request.buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole,
                AlertFirstButton + static_cast<int>(i));
        }
    } else {
        const QStringList& b = request.buttons;
        add(b.value(0), QMessageBox::AcceptRole, AlertDefault);
        add(b.value(1), QMessageBox::DestructiveRole, AlertAlternate);
        add(b.value(2), QMessageBox::RejectRole, AlertOther);
        add(b.value(3), QMessageBox::ActionRole, AlertAddedFourth);
    }
    if (!answers.isEmpty()) {
        box.setDefaultButton(qobject_cast<QPushButton*>(answers.front().first));
    }
    box.exec();
    for (const auto& [button, code] : answers) {
        if (box.clickedButton() == button) {
            return code;
        }
    }
    // Closed without a button: the cancelling answer.
    return request.style == AlertRequest::Style::Modern
               ? AlertFirstButton + static_cast<int>(request.buttons.size()) - 1
               : AlertOther;
}

AlertRequest deleteSetAlert() {
    return {AlertRequest::Style::Classic, alertText("Do you really want to delete the selected set?"),
            onThisComputer(alertText("The set will be moved to the trash on this Mac and removed from all "
                              "your synchronized devices.")),
            {alertText("Delete"), QString(), alertText("Cancel")}};
}

bool deleteSetConfirmed(int code) {
    return code == AlertDefault;
}

AlertRequest deleteRulesAlert(qsizetype count, bool regularExpressions) {
    QString message;
    if (count == 1) {
        message = regularExpressions
                      ? alertText("Do you really want to delete the selected regular expression?")
                      : alertText("Do you really want to delete the selected abbreviation?");
    } else {
        message = (regularExpressions ? alertText("Do you really want to delete %1 regular expressions?")
                                      : alertText("Do you really want to delete %1 abbreviations?"))
                      .arg(count);
    }
    return {AlertRequest::Style::Classic, message, alertText("You cannot undo this operation."),
            {alertText("Delete"), QString(), alertText("Cancel")}};
}

bool deleteRulesConfirmed(int code) {
    return code == AlertDefault;
}

AlertRequest changeMultipleAlert(qsizetype count) {
    return {AlertRequest::Style::Classic,
            alertText("Are you sure you want to apply this change to %1 items?").arg(count),
            alertText("You cannot undo this operation."),
            {alertText("Apply Change"), QString(), alertText("Cancel")},
            true};
}

bool changeMultipleConfirmed(int code) {
    return code == AlertDefault;
}

AlertRequest formattedInPlainAlert() {
    return {AlertRequest::Style::Classic, alertText("Formatted document in plain text expansion."),
            alertText("Formatting information will get lost."),
            {alertText("OK"), alertText("Make Formatted"), QString()},
            true};
}

bool makeFormattedChosen(int code) {
    return code == AlertAlternate;
}

AlertRequest keptCopyAlert(const QStringList& paths) {
    return {AlertRequest::Style::Classic, alertText("The deleted set could not be moved to the trash."),
            alertText("A copy of it is kept here:\n%1").arg(paths.join(QLatin1Char('\n'))),
            {alertText("OK"), QString(), QString()}};
}

AlertRequest permissionAlert() {
    return {AlertRequest::Style::Modern, alertText("Quillmate cannot see what you type"),
            alertText("The X server refused to let Quillmate watch the keyboard, so abbreviations "
               "cannot expand. The help article explains what to check."),
            {alertText("Learn More"), alertText("Cancel")}};
}

bool permissionLearnMoreChosen(int code) {
    return code == AlertFirstButton;
}

SecureInputTexts secureInputTexts(const SecureInputFacts& facts) {
    static const QStringList tags = {"generic", "browser", "loginwindow", "terminal",
                                     "pwmanager", "systemauth", "exited"};
    SecureInputTexts texts;
    int c = facts.category;
    if (facts.holderKnown && (c == 6 || !facts.holderRunning)) {
        c = 6;
        texts.titleKey = QStringLiteral("secinput.title");
    } else if (c == 2) {
        texts.titleKey = QStringLiteral("secinput.title.loginwindow");
    } else if (c == 5) {
        texts.titleKey = QStringLiteral("secinput.title.systemauth");
    } else if (!facts.holderKnown && c == 6) {
        texts.titleKey = QStringLiteral("secinput.title.exited");
        texts.bodyKey = QStringLiteral("secinput.body.exited.unknown");
    } else {
        texts.titleKey = QStringLiteral("secinput.title");
    }
    if (texts.bodyKey.isEmpty()) {
        texts.bodyKey = QStringLiteral("secinput.body.") + tags.value(c, QStringLiteral("generic"));
    }
    texts.category = c;
    texts.backgroundNote = facts.holderKnown && c < 2 && !facts.holderInFront;
    texts.offersSwitch = facts.holderKnown && facts.holderRunning && c <= 4 && c != 2;
    return texts;
}

AlertRequest newVersionAlert(const updates::NewVersionAlert& alert) {
    return {AlertRequest::Style::Classic,
            alert.messageText,
            alert.informativeText,
            {alert.downloadButton, alert.skipButton, alert.notNowButton, alert.whatsNewButton},
            true};
}

int newVersionResult(int code) {
    switch (code) {
    case AlertDefault:
        return updates::AlertDownload;
    case AlertAlternate:
        return updates::AlertSkip;
    case AlertAddedFourth:
        return updates::AlertWhatsNew;
    default:
        return updates::AlertNotNow;
    }
}

void ListWindowUpdateAlerts::present(const updates::NewVersionAlert& alert,
                                     std::function<void(int)> done) {
    const int code = presenter_ ? presenter_->runAlert(newVersionAlert(alert)) : AlertOther;
    if (done) {
        done(newVersionResult(code));
    }
}

QString explanationText(const QString& key) {
    static const QHash<QString, QString> texts = {
        {"secinput.title", "<sec> holds the keyboard for secure input"},
        {"secinput.title.loginwindow", "The login screen holds the keyboard for secure input"},
        {"secinput.title.systemauth", "A password prompt of the system holds the keyboard for secure input"},
        {"secinput.title.exited", "A program that has quit still holds the keyboard for secure input"},
        {"secinput.body.generic",
         "While a program has the keyboard for secure input, no other program sees what you type, so "
         "abbreviations cannot be noticed anywhere. <sec> turned it on."},
        {"secinput.body.browser",
         "<sec> shows a password field and keeps the keyboard for it. Click outside the password field, or "
         "close the page that shows it."},
        {"secinput.body.loginwindow", "Abbreviations are noticed again once you are logged in."},
        {"secinput.body.terminal",
         "<sec> turned on secure keyboard entry. Turn it off in <sec> to use abbreviations again."},
        {"secinput.body.pwmanager",
         "<sec> asks for a password and keeps the keyboard for it. Lock or close its window to use "
         "abbreviations again."},
        {"secinput.body.systemauth", "Answer or cancel the password prompt to use abbreviations again."},
        {"secinput.body.exited",
         "<sec> has quit without giving the keyboard back. Logging out and in again ends secure input."},
        {"secinput.body.exited.unknown",
         "The program that held it has quit without giving the keyboard back. Logging out and in again ends "
         "secure input."},
        {"secinput.background", "<sec> keeps secure input on even though it is not the program in front."},
        {"secinput.helpcenter", "The help centre explains what turns secure input on and off."},
        {"secinput.button.switchto", "Switch to <sec>"},
        {"secinput.button.helpcenter", "Help Centre"},
        {"Qsmall - short explanation", "Quillmate is ready"},
        {"Qsmall - long explanation", "Abbreviations you type in <app> are expanded."},
        {"QsmallPause - short explanation", "Expansion is paused"},
        {"QsmallPause - long explanation",
         "Nothing is expanded until you choose Resume Expansions in the menu or press the pause shortcut."},
        {"QsmallDis - short explanation", "Expansion is off in <app>"},
        {"QsmallDis - long explanation",
         "Abbreviations are not expanded in <app>: expansion is switched off for it in the settings, or no "
         "set is active there."},
        {"Visit FAQ page for more information", "The help centre has more about it."},
    };
    return QCoreApplication::translate("ListController", qPrintable(texts.value(key, key)));
}

namespace {

QString filledIn(QString text, const ExplanationNames& names) {
    const QString secure =
        names.secureApplication.isEmpty() ? alertText("an unknown application") : names.secureApplication;
    text.replace(QLatin1String("<sec>"), secure);
    text.replace(QLatin1String("<app>"), names.frontApplication);
    if (!names.inputMethod.isEmpty()) {
        text.replace(QLatin1String("<method>"), names.inputMethod);
    }
    return text;
}

}  // namespace

AlertRequest secureInputAlert(const SecureInputFacts& facts, const ExplanationNames& names) {
    const SecureInputTexts texts = secureInputTexts(facts);
    QString body = explanationText(texts.bodyKey);
    if (texts.backgroundNote) {
        body += QStringLiteral("\n\n") + explanationText(QStringLiteral("secinput.background"));
    }
    body += QStringLiteral("\n\n") + explanationText(QStringLiteral("secinput.helpcenter"));
    return {AlertRequest::Style::Classic,
            filledIn(explanationText(texts.titleKey), names),
            filledIn(body, names),
            {alertText("OK"),
             texts.offersSwitch ? filledIn(explanationText(QStringLiteral("secinput.button.switchto")), names)
                                : QString(),
             explanationText(QStringLiteral("secinput.button.helpcenter"))}};
}

AlertRequest iconExplanationAlert(const QString& iconName, const ExplanationNames& names) {
    QString name = iconName;
    if (const qsizetype dot = name.lastIndexOf(QLatin1Char('.')); dot > 0) {
        name.truncate(dot);  // the extension is ignored
    }
    QString body = explanationText(name + QStringLiteral(" - long explanation"));
    body += QStringLiteral("\n\n") + explanationText(QStringLiteral("Visit FAQ page for more information"));
    return {AlertRequest::Style::Classic, filledIn(explanationText(name + QStringLiteral(" - short explanation")), names),
            filledIn(body, names), {alertText("OK"), QString(), alertText("Visit FAQ Page")}};
}

}  // namespace editor::editing
