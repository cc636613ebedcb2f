#include "program/DatabaseNotices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>

#include "foundation/Logger.h"
#include "foundation/system/ProgramEnding.h"
#include "model/setlist/CoreSetListStore.h"
#include "model/storage/DatabaseDamage.h"
#include "model/storage/QMCore.h"

namespace program::DatabaseNotices {

namespace {

using Restore = QMCore::BackupRestore (*)();

// The one window of the database's state, and what its restore button does.
struct StateWindow {
    QPointer<QMessageBox> box;
    QPointer<QPushButton> restoreButton;
    Restore restore = nullptr;
    std::function<void()> restored;
};

StateWindow& stateWindow() {
    static StateWindow window;
    return window;
}

QPointer<QMessageBox>& refusedSaveWindow() {
    static QPointer<QMessageBox> box;
    return box;
}

std::function<void()>& reloadAfterRestore() {
    static std::function<void()> reload;
    return reload;
}

// A start on a file not usable now: restoring a backup over it would drop
// what the person added since the backup.
QPointer<QMessageBox>& notUsableWindow() {
    static QPointer<QMessageBox> box;
    return box;
}

QMessageBox* plainBox(QMessageBox::Icon icon, const QString& text) {
    auto* box = new QMessageBox(icon, QStringLiteral("Quillmate"), text);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

void runRestore(Restore restore, std::function<void()> restored);

// Shows `text` in the one window: an open one takes the text (and the
// offer, when there is one now), else a new one opens.
void showState(QMessageBox::Icon icon, const QString& text, Restore restore = nullptr,
               std::function<void()> restored = {}) {
    if (foundation::endingRequested()) {
        return;
    }
    StateWindow& window = stateWindow();
    if (!window.box) {
        window.box = plainBox(icon, text);
        window.restoreButton = nullptr;
        window.restore = nullptr;
        window.box->setObjectName(QStringLiteral("databaseState"));
        window.box->addButton(QMessageBox::Ok);
        QObject::connect(window.box, &QMessageBox::buttonClicked, window.box,
                         [](QAbstractButton* clicked) {
                             StateWindow& shown = stateWindow();
                             if (clicked == nullptr || clicked != shown.restoreButton ||
                                 shown.restore == nullptr) {
                                 return;
                             }
                             const Restore restore = shown.restore;
                             std::function<void()> restored = std::move(shown.restored);
                             shown.restore = nullptr;
                             shown.box->close();
                             runRestore(restore, std::move(restored));
                         });
    } else {
        window.box->setIcon(icon);
        window.box->setText(text);
    }
    if (restore != nullptr) {
        window.restore = restore;
        window.restored = std::move(restored);
        if (!window.restoreButton) {
            window.box->setObjectName(QStringLiteral("databaseRestoreOffer"));
            if (QAbstractButton* ok = window.box->button(QMessageBox::Ok)) {
                window.box->removeButton(ok);
                ok->deleteLater();
            }
            window.restoreButton = window.box->addButton(QStringLiteral("Restore Newest Backup"),
                                                         QMessageBox::AcceptRole);
            window.box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
        }
    }
    window.box->show();
}

// Checking and copying a backup of a large base takes longer than a turn
// of the event loop may: it runs beside it, and its outcome is told in the
// same window.
void runRestore(Restore restore, std::function<void()> restored) {
    QThreadPool::globalInstance()->start([restore, restored = std::move(restored)] {
        const QMCore::BackupRestore result = restore();
        foundation::onMainThreadUnlessEnding([result, restored] {
            if (!result.restored) {
                showState(QMessageBox::Warning,
                          QStringLiteral("No backup was restored: %1. The damaged database "
                                         "stays as it is.")
                              .arg(result.error));
                return;
            }
            if (restored) {
                restored();
            }
            showState(QMessageBox::Information,
                      DatabaseDamage::restoredMessage(result.restoredFrom, result.setAside,
                                                      result.carriedRules, result.carriedSets,
                                                      result.uncarriedRules,
                                                      result.uncarriedAbbreviations));
        });
    });
}

void present(const DatabaseDamage::Notice& notice) {
    using Kind = DatabaseDamage::Notice::Kind;
    switch (notice.kind) {
        case Kind::Damage:
            if (notice.offerRestore) {
                // The core ends before the backup takes the file's place, and
                // the sets are read again from it.
                showState(QMessageBox::Critical, notice.text,
                          &QMCore::restoreNewestBackupEndingCore, reloadAfterRestore());
            } else {
                showState(QMessageBox::Warning, notice.text);
            }
            return;
        case Kind::RefusedSave:
            if (!refusedSaveWindow()) {
                refusedSaveWindow() = plainBox(QMessageBox::Warning, notice.text);
                refusedSaveWindow()->setObjectName(QStringLiteral("refusedSave"));
            } else {
                refusedSaveWindow()->setText(notice.text);
            }
            refusedSaveWindow()->show();
            return;
        case Kind::SavesStoredAgain:
            // What it said no longer holds: the changes are in the database.
            if (refusedSaveWindow()) {
                refusedSaveWindow()->close();
            }
            return;
    }
}

// A backup in place of the file the core refused at the start: the core is
// set up on it and the sets read beside the event loop.
QMCore::BackupRestore restoreAtStart() {
    QMCore::BackupRestore result = QMCore::restoreNewestBackup();
    if (result.restored && !setUpAgainAndReadAhead()) {
        Logger::logWithLevel(Logger::Error, "the restored database could not be set up: %@",
                             QMCore::setUpRefusal());
    }
    return result;
}

}  // namespace

bool setUpAgainAndReadAhead() {
    if (!QMCore::trySetUpAgain()) {
        return false;
    }
    CoreSetListStore::beginPrefetch();
    CoreSetListStore::prefetchFoundSets();
    return true;
}

QString notUsableText(const QMCore::DatabaseHealth& health) {
    QString why;
    if (health.reason == QLatin1String("permission")) {
        why = QStringLiteral("this user may not read it");
    } else if (health.reason == QLatin1String("in_use")) {
        why = QStringLiteral("another program holds it locked");
    } else if (health.reason == QLatin1String("not_regular_file")) {
        why = QStringLiteral("it, or its journal beside it, is not a regular file");
    } else {
        why = QStringLiteral("it cannot be read now");
    }
    QString text = QStringLiteral("Quillmate cannot use its rule database now: %1").arg(why);
    if (!health.message.isEmpty()) {
        text += QStringLiteral(" (%1)").arg(health.message);
    }
    text += QStringLiteral(
        ". The database is not damaged and nothing in it is changed: your rules stay in it. "
        "Until it can be used, your sets are not shown and no change can be saved.");
    text += health.reason == QLatin1String("in_use")
                ? QStringLiteral(
                      " Quillmate loads your sets as soon as the other program lets go of it.")
                : QStringLiteral(
                      " Quillmate tries again every few seconds and loads your sets once it can.");
    return text;
}

void tellNotUsable(const QString& text) {
    if (foundation::endingRequested()) {
        return;
    }
    if (!notUsableWindow()) {
        notUsableWindow() = plainBox(QMessageBox::Warning, text);
        notUsableWindow()->setObjectName(QStringLiteral("databaseNotUsable"));
    } else {
        notUsableWindow()->setText(text);
    }
    notUsableWindow()->show();
}

void updateNotUsable(const QString& text) {
    if (notUsableWindow() && notUsableWindow()->text() != text) {
        notUsableWindow()->setText(text);
    }
}

void closeNotUsable() {
    if (notUsableWindow()) {
        notUsableWindow()->close();
    }
}

void install(std::function<void()> reloadSets) {
    reloadAfterRestore() = std::move(reloadSets);
    DatabaseDamage::setPresenter(present);
}

namespace {

// The window of a start whose sets are not shown: why, where the file and
// its backups are, and the newest backup offered through `restore` when
// the file is damaged.
void offerRestore(const QString& reason, bool damaged, Restore restore,
                  std::function<void()> restored) {
    const QString text = DatabaseDamage::startRefusalMessage(
        reason, QMCore::localDatabasesFolder(), QMCore::backupsFolder(), damaged);
    if (damaged) {
        showState(QMessageBox::Critical, text, restore, std::move(restored));
    } else {
        showState(QMessageBox::Critical, text);
    }
}

}  // namespace

void offerRestoreOfUnreadableSets(const QString& reason, bool damaged,
                                  std::function<void()> restored) {
    // The core runs on the file: it ends before the backup takes its place.
    offerRestore(reason, damaged, &QMCore::restoreNewestBackupEndingCore, std::move(restored));
}

void offerRestoreAtStart(bool damaged, std::function<void()> restored) {
    offerRestore(QMCore::setUpRefusal(), damaged, &restoreAtStart, std::move(restored));
}

}  // namespace program::DatabaseNotices
