#pragma once
// The control assistant: the cursor, clipboard, paste, delay, nested
// abbreviation and the two suppress markers. The delay and the nested
// abbreviation take their value from a field beside their button, which is
// editable only while that button is on.
#include <QLineEdit>
#include <QPointer>

#include "windows/assistants/MarkerAssistant.h"

namespace assistants {

class ControlAssistant : public MarkerAssistant {
    Q_OBJECT
  public:
    explicit ControlAssistant(QWidget* parent = nullptr);

    QStringList markersForTags() const override;
    void setInitialMarkerString(const QString& marker) override;
    std::optional<QString> resultingMarker() const override;

    QLineEdit* delayField() const { return delayField_; }
    QLineEdit* abbreviationField() const { return abbreviationField_; }
    // Turns on the button of the choice and enables the field that belongs to it.
    void selectChoice(const QString& choice);

  private:
    // The field of the chosen button takes the focus; the other is locked.
    void updateFieldsForChoice();

    QPointer<QLineEdit> delayField_;
    QPointer<QLineEdit> abbreviationField_;
};

void registerControlAssistant();

}  // namespace assistants
