#include "windows/assistants/DateLanguageAssistant.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "assistants/DateLanguageMarkers.h"
#include "foundation/Logger.h"
#include "foundation/text/LanguageDate.h"
#include "windows/assistants/AssistantRegistry.h"

namespace assistants {

DateLanguageAssistant::DateLanguageAssistant(QWidget* parent) : MarkerAssistant(parent) {
    setWindowTitle(tr("Date Language"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    languageField_ = new QComboBox(this);
    languageField_->setObjectName(QStringLiteral("languageField"));
    languageField_->setEditable(true);
    // The field holds a code; the names are only offered.
    languageField_->setInsertPolicy(QComboBox::NoInsert);
    languageField_->setMinimumWidth(160);
    form->addRow(tr("Language code:"), languageField_);
    languageNameField_ = new QLabel(this);
    languageNameField_->setObjectName(QStringLiteral("languageNameField"));
    form->addRow(tr("Language:"), languageNameField_);
    sampleNames_ = new QLabel(this);
    sampleNames_->setObjectName(QStringLiteral("sampleNames"));
    sampleNames_->setWordWrap(true);
    sampleNames_->setMinimumWidth(360);
    form->addRow(tr("Names:"), sampleNames_);
    connect(languageField_->lineEdit(), &QLineEdit::textEdited, this, [this] { updateLanguage(); });
    connect(languageField_, &QComboBox::activated, this, &DateLanguageAssistant::languageChosen);
    addButtonBox();
}

void DateLanguageAssistant::setInitialMarkerString(const QString& marker) {
    MarkerAssistant::setInitialMarkerString(marker);  // stores it; there are no tagged buttons
    const QString code = DateLanguageMarkers::languageCodeOfMarker(marker);
    Logger::logWithLevel(Logger::Trace, "languageCode of length %d", static_cast<int>(code.size()));
    languageField_->clear();
    const QStringList codes = LanguageDate::availableLanguages();
    Logger::logWithLevel(Logger::Trace, "languages: %@", codes);
    languageDict_.clear();
    for (const DateLanguageMarkers::Language& language : DateLanguageMarkers::languagesByName(codes)) {
        languageDict_.insert(language.name, language.code);
        languageField_->addItem(language.name);
    }
    languageField_->setCurrentIndex(-1);
    languageField_->setEditText(code);
    updateLanguage();
}

void DateLanguageAssistant::languageChosen(int index) {
    const QString code = languageDict_.value(languageField_->itemText(index));
    if (code.isEmpty()) {
        return;
    }
    // The combo box puts the chosen name into the field first; the code
    // replaces it once the choice has settled.
    QTimer::singleShot(100, this, [this, code] { setLanguage(code); });
}

void DateLanguageAssistant::setLanguage(const QString& code) {
    languageField_->setEditText(code);
    languageField_->lineEdit()->selectAll();
    updateLanguage();
}

void DateLanguageAssistant::updateLanguage() {
    const QString code = languageField_->currentText();
    const std::optional<QString> name = DateLanguageMarkers::languageNameOfCode(code);
    if (!name) {
        languageNameField_->clear();
        sampleNames_->clear();
        return;
    }
    languageNameField_->setText(*name);
    sampleNames_->setText(DateLanguageMarkers::sampleNames(code.trimmed()));
}

std::optional<QString> DateLanguageAssistant::resultingMarker() const {
    return DateLanguageMarkers::dateLanguageMarker(languageField_->currentText(),
                                                   !languageNameField_->text().isEmpty());
}

void registerDateLanguageAssistant() {
    registerAssistantKind(QStringLiteral("DateLanguage"),
                          [](QWidget* window) { return new DateLanguageAssistant(window); });
}

}  // namespace assistants
