#pragma once
// The key assistant: records one keystroke in a hot-key field and writes the
// shortest key marker for it ("{return}", "{key:3*⌃⌘space}"), with a repeat
// count of 1 to 1000.
//
// While its sheet is the active window and the field has the focus, every
// key goes to the field and nowhere else: the application's shortcuts
// (Ctrl+Q among them) and the sheet's own Return and Escape are recorded
// instead of acting. This happens inside the application only; nothing is
// grabbed from the desktop. When the focus leaves the field, Return confirms
// the sheet again.
#include <QLabel>
#include <QPointer>
#include <QSpinBox>

#include <memory>

#include "assistants/KeyMarkerWriting.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "windows/assistants/MarkerAssistant.h"
#include "windows/editor/sheets/LWHotkeyField.h"

class LWKeyboard;
class QPushButton;

namespace assistants {

class KeyAssistant : public MarkerAssistant {
    Q_OBJECT
  public:
    explicit KeyAssistant(QWidget* parent = nullptr);
    ~KeyAssistant() override;

    // The layout that names keys and finds characters (null: the current one).
    void setKeyboard(std::shared_ptr<const LWKeyboard> keyboard);
    // The key, modifiers, repeat count and any error of a key marker, read
    // on the assistant's layout.
    KeyMarkerWriting::MarkerKey keyOfMarker(const QString& marker) const;

    void setInitialMarkerString(const QString& marker) override;
    std::optional<QString> resultingMarker() const override;

    editor::sheets::LWHotkeyField* keystrokeField() const { return keystrokeField_; }
    QSpinBox* repetitionField() const { return repetitionField_; }
    QPushButton* okButton() const;
    // Why the opened marker could not be read (hidden when it could).
    QLabel* errorLabel() const { return errorLabel_; }
    bool isRecording() const { return tapEnabled_; }

  protected:
    // The recording: key events of the whole application pass through here.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::shared_ptr<const LWKeyboard> keyboard() const;
    void updateOkButton();
    void fieldFocusChanged(bool focused);

    QPointer<editor::sheets::LWHotkeyField> keystrokeField_;
    // The application's hot keys are let go while the field records.
    std::unique_ptr<keystroke::shell::GlobalHotKeys::Suspension> hotKeysSuspended_;
    QPointer<QSpinBox> repetitionField_;
    QPointer<QLabel> errorLabel_;
    std::shared_ptr<const LWKeyboard> keyboard_;
    bool tapEnabled_ = false;
};

void registerKeyAssistant();

}  // namespace assistants
