#include "windows/editor/editing/EditorAlerts.h"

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

}  // namespace editor::editing
