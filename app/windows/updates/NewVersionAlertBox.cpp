#include "windows/updates/NewVersionAlertBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace updates {

NewVersionAlertBox::NewVersionAlertBox(std::function<QWidget*()> parentWindow)
    : parentWindow_(std::move(parentWindow)) {}

bool NewVersionAlertBox::showsOtherSheet() {
    if (box_) {
        return true;
    }
    QWidget* parent = parentWindow_ ? parentWindow_() : nullptr;
    if (!parent) {
        return false;
    }
    for (QObject* child : parent->children()) {
        auto* dialog = qobject_cast<QWidget*>(child);
        if (dialog && dialog->isWindow() && dialog->isVisible() &&
            dialog->windowModality() != Qt::NonModal) {
            return true;
        }
    }
    return false;
}

void NewVersionAlertBox::present(const NewVersionAlert& alert, std::function<void(int)> done) {
    QWidget* parent = parentWindow_ ? parentWindow_() : nullptr;
    if (parent) {
        parent->raise();
        parent->activateWindow();
    }
    QApplication::beep();
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Quillmate"));
    box->setText(alert.messageText);
    box->setInformativeText(alert.informativeText);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QPushButton* download = box->addButton(alert.downloadButton, QMessageBox::AcceptRole);
    QPushButton* skip = box->addButton(alert.skipButton, QMessageBox::DestructiveRole);
    QPushButton* notNow = box->addButton(alert.notNowButton, QMessageBox::RejectRole);
    QPushButton* whatsNew = box->addButton(alert.whatsNewButton, QMessageBox::HelpRole);
    download->setAutoDefault(false);
    download->setDefault(false);
    box->setDefaultButton(notNow);
    box->setEscapeButton(notNow);
    download->setObjectName(QStringLiteral("download"));
    skip->setObjectName(QStringLiteral("skip"));
    notNow->setObjectName(QStringLiteral("notNow"));
    whatsNew->setObjectName(QStringLiteral("whatsNew"));
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [download, skip, whatsNew, done](QAbstractButton* button) {
                         const int result = button == download   ? AlertDownload
                                            : button == skip     ? AlertSkip
                                            : button == whatsNew ? AlertWhatsNew
                                                                 : AlertNotNow;
                         done(result);
                     });
    box_ = box;
    box->open();
}

}  // namespace updates
