#include "exchange/foreign/TranslationAlert.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace exchange::foreign {

TranslationAlertTexts teTranslationAlertTexts(const QString& fileName) {
    const auto tr = [](const char* text) { return QCoreApplication::translate("ListController", text); };
    return {tr("Do you want to translate TextExpander markers in %1 to Quillmate notation?").arg(fileName),
            tr("The CSV file %1 looks like a TextExpander snippet group. Click \"Translate\" to convert markers "
               "(for date, time, fill-ins, etc.) into the corresponding Quillmate notation.")
                .arg(fileName),
            tr("Translate"), tr("Don't Translate")};
}

bool showTETranslationAlert(QWidget* parent, const QString& fileName) {
    const TranslationAlertTexts texts = teTranslationAlertTexts(fileName);
    QMessageBox box(QMessageBox::Information, QString(), texts.message, QMessageBox::NoButton, parent);
    box.setInformativeText(texts.informative);
    QPushButton* translate = box.addButton(texts.translateButton, QMessageBox::AcceptRole);
    box.addButton(texts.keepButton, QMessageBox::RejectRole);
    box.setDefaultButton(translate);
    box.exec();
    return box.clickedButton() == translate;
}

}  // namespace exchange::foreign
