#pragma once
// The line over the details of a set whose scripts, includes and links are
// held back: where the set came from, and a button that allows it. Hidden
// for sets made here and for sets the user allowed; the set info sheet takes
// a permission back. It follows the selected set and every change of a
// set's permission, wherever it was made (the window, the script socket).
#include <QFrame>
#include <QPointer>

class QLabel;
class QPushButton;

namespace editor {

class SetEditorTables;

class SetTrustBanner final : public QFrame {
    Q_OBJECT
  public:
    SetTrustBanner(SetEditorTables& tables, QWidget* parent = nullptr);
    ~SetTrustBanner() override;

    QLabel* messageLabel() const { return message_; }
    QPushButton* allowButton() const { return allow_; }

    // Shows or hides the line for the selected set.
    void refresh();
    // The button: the selected set runs its scripts from now on.
    void allowSelectedSet();

  private:
    SetEditorTables& tables_;
    QLabel* message_ = nullptr;
    QPushButton* allow_ = nullptr;
    int observer_ = 0;
};

}  // namespace editor
