#pragma once
// The question asked before a CSV file that looks like an exported
// TextExpander group has its markers translated.
#include <QString>

class QWidget;

namespace exchange::foreign {

struct TranslationAlertTexts {
    QString message;
    QString informative;
    QString translateButton;
    QString keepButton;
};

TranslationAlertTexts teTranslationAlertTexts(const QString& fileName);

// Shows the alert modally; true when the user chose "Translate".
bool showTETranslationAlert(QWidget* parent, const QString& fileName);

}  // namespace exchange::foreign
