#pragma once
// The input form's window: a stay-on-top dialog with the rows in a scroll
// area, a note that appears when the form lost the keyboard, and the cancel
// and confirm buttons. Escape cancels, as in any dialog.
#include <QDialog>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

class FormPanel final : public QDialog {
    Q_OBJECT
  public:
    explicit FormPanel(QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return scrollArea_; }
    QWidget* formBox() const { return formBox_; }
    QLabel* warningText() const { return warningText_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    // The height of everything around the scroll area's viewport.
    int chromeHeight() const;

    void done(int result) override;

  Q_SIGNALS:
    void keyStatusChanged(bool active);
    // Before the window hides for a confirmation or a cancellation.
    void aboutToFinish(bool confirmed);

  protected:
    bool event(QEvent* event) override;

  private:
    QScrollArea* scrollArea_ = nullptr;
    QWidget* formBox_ = nullptr;
    QLabel* warningText_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};
