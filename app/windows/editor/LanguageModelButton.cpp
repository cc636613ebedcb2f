#include "windows/editor/LanguageModelButton.h"

#include <QCoreApplication>

#include "windows/support/AIAvailability.h"

namespace editor {

QToolButton* makeLanguageModelButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("appleIntelligenceButton"));
    button->setText(QCoreApplication::translate("LanguageModelButton", "Rewrite…"));
    button->setAccessibleName(
        QCoreApplication::translate("LanguageModelButton", "Rewrite with an on-device language model"));
    return button;
}

void updateLanguageModelButton(QToolButton& button, bool editable, bool pictureRule) {
    const bool available = support::AIAvailability::isAIEnabled();
    button.setEnabled(editable && available);
    button.setToolTip(available ? QCoreApplication::translate("LanguageModelButton",
                                                              "Rewrite with the on-device language model")
                                : languageModelUnavailableHint());
    button.setHidden(pictureRule);
}

QString languageModelUnavailableHint() {
    return QCoreApplication::translate(
        "LanguageModelButton", "Rewriting needs an on-device language model, and none is available on this system.");
}

}  // namespace editor
