#include "windows/assistants/ScriptAssistant.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "assistants/MarkerSyntax.h"
#include "assistants/ScriptMarkerEditing.h"
#include "windows/assistants/AssistantRegistry.h"

namespace assistants {

ScriptAssistant::ScriptAssistant(QWidget* parent)
    : MarkerAssistant(parent), templatesPath_(ScriptMarkerEditing::templatesResource) {
    setWindowTitle(tr("Script"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    layout->addLayout(top);
    scriptLanguagePopUp_ = new QComboBox(this);
    scriptLanguagePopUp_->setObjectName(QStringLiteral("scriptLanguagePopUp"));
    const QStringList& languages = ScriptMarkerEditing::scriptLanguages();
    for (int index = 0; index < languages.size(); ++index) {
        const QString title = ScriptMarkerEditing::isRunnableHere(index)
                                  ? languages.at(index)
                                  : tr("%1 (does not run on this system)").arg(languages.at(index));
        scriptLanguagePopUp_->addItem(title, index);  // the item's data is its tag
    }
    top->addWidget(scriptLanguagePopUp_);
    top->addStretch();
    scriptSourceField_ = new QPlainTextEdit(this);
    scriptSourceField_->setObjectName(QStringLiteral("scriptSourceField"));
    scriptSourceField_->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    scriptSourceField_->setMinimumSize(460, 220);
    scriptSourceField_->setTabChangesFocus(false);
    layout->addWidget(scriptSourceField_);
    runNote_ = new QLabel(this);
    runNote_->setObjectName(QStringLiteral("runNote"));
    runNote_->setWordWrap(true);
    layout->addWidget(runNote_);
    auto* alertRow = new QHBoxLayout;
    layout->addLayout(alertRow);
    bottomAlertIcon_ = new QLabel(this);
    bottomAlertIcon_->setObjectName(QStringLiteral("bottomAlertIcon"));
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    bottomAlertIcon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize, iconSize));
    alertRow->addWidget(bottomAlertIcon_);
    alertText_ = new QLabel(tr("The opening and closing braces of the script do not balance."), this);
    alertText_->setObjectName(QStringLiteral("alertText"));
    alertRow->addWidget(alertText_, 1);
    addButtonBox();
    connect(scriptLanguagePopUp_, &QComboBox::currentIndexChanged, this, [this] { languageChanged(); });
    connect(scriptSourceField_, &QPlainTextEdit::textChanged, this, [this] { checkValidity(); });
}

QPushButton* ScriptAssistant::okButton() const {
    return buttonBox()->button(QDialogButtonBox::Ok);
}

void ScriptAssistant::selectLanguage(int index) {
    const QSignalBlocker blocker(scriptLanguagePopUp_);
    scriptLanguagePopUp_->setCurrentIndex(scriptLanguagePopUp_->findData(index));
    languageNr_ = index;
    updateRunNote();
}

void ScriptAssistant::setInitialMarkerString(const QString& marker) {
    MarkerAssistant::setInitialMarkerString(marker);
    const ScriptMarkerEditing::Opening opening = ScriptMarkerEditing::openingForMarker(marker, templatesPath_);
    selectLanguage(opening.languageIndex);
    scriptSourceField_->setPlainText(opening.text);
    checkValidity();
}

void ScriptAssistant::languageChanged() {
    const QStringList& languages = ScriptMarkerEditing::scriptLanguages();
    const QString oldTemplate =
        ScriptMarkerEditing::scriptTemplateForLanguage(languages.value(languageNr_), templatesPath_);
    languageNr_ = scriptLanguagePopUp_->currentData().toInt();
    const QString text = scriptSourceField_->toPlainText();
    const QString newTemplate =
        ScriptMarkerEditing::scriptTemplateForLanguage(languages.value(languageNr_), templatesPath_);
    const QString changed = ScriptMarkerEditing::textAfterLanguageChange(text, oldTemplate, newTemplate);
    if (changed != text) {
        scriptSourceField_->setPlainText(changed);
    }
    updateRunNote();
}

void ScriptAssistant::updateRunNote() {
    const bool runs = ScriptMarkerEditing::isRunnableHere(languageNr_);
    runNote_->setText(runs ? QString()
                           : tr("%1 scripts do not run on this system: the marker is kept as it is and "
                                "expands to a note that it cannot run.")
                                 .arg(ScriptMarkerEditing::scriptLanguages().value(languageNr_)));
    runNote_->setVisible(!runs);
}

void ScriptAssistant::checkValidity() {
    const bool balanced = MarkerSyntax::bracesOKInString(scriptSourceField_->toPlainText());
    bottomAlertIcon_->setVisible(!balanced);
    alertText_->setVisible(!balanced);
    okButton()->setEnabled(balanced);
}

std::optional<QString> ScriptAssistant::resultingMarker() const {
    return ScriptMarkerEditing::scriptMarker(scriptLanguagePopUp_->currentData().toInt(),
                                             scriptSourceField_->toPlainText());
}

void registerScriptAssistant() {
    registerAssistantKind(QStringLiteral("Script"), [](QWidget* window) { return new ScriptAssistant(window); });
}

}  // namespace assistants
