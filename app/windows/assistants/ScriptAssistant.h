#pragma once
// The script assistant: a language pop-up and a plain-text editor for script
// markers ("{/Shell", line feed, script, line feed, "}"). A new marker starts
// with the language's template, which follows a change of language as long
// as it is untouched. OK is enabled only while the braces of the script
// balance. AppleScript, which does not run on this system, is offered so
// that its markers open and are written back unchanged, with a note that
// they do not run here.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

#include "windows/assistants/MarkerAssistant.h"

class QPushButton;

namespace assistants {

class ScriptAssistant : public MarkerAssistant {
    Q_OBJECT
  public:
    explicit ScriptAssistant(QWidget* parent = nullptr);

    void setInitialMarkerString(const QString& marker) override;
    std::optional<QString> resultingMarker() const override;

    // Where the templates are read from (tests use files of their own).
    void setTemplatesPath(const QString& path) { templatesPath_ = path; }
    // The pop-up's action: the template follows an untouched text.
    void languageChanged();
    // OK, the alert icon and its text follow the brace balance of the script.
    void checkValidity();
    int languageNr() const { return languageNr_; }

    QComboBox* scriptLanguagePopUp() const { return scriptLanguagePopUp_; }
    QPlainTextEdit* scriptSourceField() const { return scriptSourceField_; }
    QLabel* bottomAlertIcon() const { return bottomAlertIcon_; }
    QLabel* alertText() const { return alertText_; }
    // Says that scripts of the chosen language do not run here.
    QLabel* runNote() const { return runNote_; }
    QPushButton* okButton() const;

  private:
    void selectLanguage(int index);
    void updateRunNote();

    QPointer<QComboBox> scriptLanguagePopUp_;
    QPointer<QPlainTextEdit> scriptSourceField_;
    QPointer<QLabel> bottomAlertIcon_;
    QPointer<QLabel> alertText_;
    QPointer<QLabel> runNote_;
    int languageNr_ = 0;
    QString templatesPath_;
};

void registerScriptAssistant();

}  // namespace assistants
