#pragma once
// The new-version alert as a window-modal message box on the list window
// (until the editor's own alert presenter takes this over). Four buttons;
// Return presses "Not Now", never "Download".
#include <QPointer>
#include <QWidget>

#include <functional>

#include "updates/VersionChecker.h"

#include <QMessageBox>

namespace updates {

class NewVersionAlertBox final : public AlertPresenter {
  public:
    // The window the alert attaches to; nothing: a free-standing window.
    explicit NewVersionAlertBox(std::function<QWidget*()> parentWindow = {});
    // An alert still open goes with its presenter.
    ~NewVersionAlertBox() override { delete box_.data(); }

    bool showsOtherSheet() override;
    void present(const NewVersionAlert& alert, std::function<void(int)> done) override;

    // The box on screen, for tests.
    QMessageBox* currentBox() const { return box_; }

  private:
    std::function<QWidget*()> parentWindow_;
    QPointer<QMessageBox> box_;
};

}  // namespace updates
