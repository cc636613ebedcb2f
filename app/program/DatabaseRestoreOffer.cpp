#include "program/DatabaseRestoreOffer.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>

#include "model/storage/DatabaseDamage.h"
#include "model/storage/QMCore.h"

namespace program {

namespace {

void showRestoreNotice(QMessageBox::Icon icon, const QString& text) {
    auto* box = new QMessageBox(icon, QStringLiteral("Quillmate"), text);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void showRestoreOffer(const QString& text, QMCore::BackupRestore (*restoreBackup)(),
                      std::function<void()> restored) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Quillmate"), text);
    box->setObjectName(QStringLiteral("databaseRestoreOffer"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* restore =
        box->addButton(QStringLiteral("Restore Newest Backup"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, restore, restored, restoreBackup](QAbstractButton* clicked) {
        if (clicked != restore) {
            return;
        }
        box->close();
        // Checking and copying a backup of a large base takes longer than
        // a turn of the event loop may: it runs beside it.
        QThreadPool::globalInstance()->start([restored, restoreBackup] {
            const QMCore::BackupRestore result = restoreBackup();
            QMetaObject::invokeMethod(
                qApp,
                [result, restored] {
                    if (!result.restored) {
                        showRestoreNotice(
                            QMessageBox::Warning,
                            QStringLiteral("No backup was restored: %1. The damaged database "
                                           "stays as it is.")
                                .arg(result.error));
                        return;
                    }
                    if (restored) {
                        restored();
                    }
                    showRestoreNotice(
                        QMessageBox::Information,
                        DatabaseDamage::restoredMessage(result.restoredFrom, result.setAside));
                },
                Qt::QueuedConnection);
        });
    });
    box->show();
}

}  // namespace

void offerDatabaseRestore(std::function<void()> restored) {
    showRestoreOffer(
        DatabaseDamage::startRefusalMessage(QMCore::setUpRefusal(), QMCore::localDatabasesFolder(),
                                            QMCore::backupsFolder()),
        &QMCore::restoreNewestBackup, std::move(restored));
}

void offerDatabaseRestoreWhileRunning(const QString& text, std::function<void()> restored) {
    showRestoreOffer(text, &QMCore::restoreNewestBackupEndingCore, std::move(restored));
}

}  // namespace program
