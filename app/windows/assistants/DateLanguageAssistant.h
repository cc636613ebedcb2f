#pragma once
// The date-language assistant: edits "{{dateLanguage=<code>}}". The code is
// typed into an editable combo box whose items are the available languages
// by name; choosing a name puts its code back into the field a moment later,
// all of it selected. The language's name and sample weekday and month names
// show what the code gives.
#include <QComboBox>
#include <QLabel>
#include <QMap>
#include <QPointer>

#include "windows/assistants/MarkerAssistant.h"

namespace assistants {

class DateLanguageAssistant : public MarkerAssistant {
    Q_OBJECT
  public:
    explicit DateLanguageAssistant(QWidget* parent = nullptr);

    void setInitialMarkerString(const QString& marker) override;
    std::optional<QString> resultingMarker() const override;

    // Shows the name and the samples of the code in the field.
    void updateLanguage();
    // Puts the code into the field, all of it selected, and shows it.
    void setLanguage(const QString& code);

    QComboBox* languageField() const { return languageField_; }
    QLabel* languageNameField() const { return languageNameField_; }
    QLabel* sampleNames() const { return sampleNames_; }

  private:
    void languageChosen(int index);

    QPointer<QComboBox> languageField_;
    QPointer<QLabel> languageNameField_;
    QPointer<QLabel> sampleNames_;
    QMap<QString, QString> languageDict_;  // name → code
};

void registerDateLanguageAssistant();

}  // namespace assistants
