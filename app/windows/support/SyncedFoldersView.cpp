#include "windows/support/SyncedFoldersView.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include "foundation/Logger.h"
#include "model/sync/SyncedDirectories.h"

namespace support {

const QString SyncedFoldersView::iCloudName = QStringLiteral("iCloud");

QList<std::shared_ptr<SyncedDirectory>> CoreSyncedFoldersStore::load() {
    return SyncedDirectories::syncedDirectories();
}

QString CoreSyncedFoldersStore::save(const QList<std::shared_ptr<SyncedDirectory>>& directories) {
    return SyncedDirectories::saveSyncedDirectories(directories);
}

SyncedFoldersView::SyncedFoldersView(SyncedFoldersStore& store, QWidget* parent)
    : QWidget(parent), store_(store), folders_(store.load()) {
    setObjectName(QStringLiteral("syncedFoldersView"));
    auto* layout = new QVBoxLayout(this);
    rows_ = new QVBoxLayout;
    layout->addLayout(rows_);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("syncedFoldersError"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #c62828;"));
    error_->hide();
    layout->addWidget(error_);
    layout->addStretch();
    rebuild();
}

QString SyncedFoldersView::shownPath(const SyncedDirectory& directory) {
    return directory.name() == iCloudName ? QStringLiteral("iCloud/quillmate") : directory.path();
}

void SyncedFoldersView::beginAdding() {
    adding_ = true;
    error_->hide();
    rebuild();
}

std::optional<QString> SyncedFoldersView::confirmNew(const QString& name, const QString& path, bool readonly) {
    std::optional<QString> refusal;
    const QString trimmedName = name.trimmed();
    const QFileInfo folder(path.trimmed());
    if (trimmedName.isEmpty()) {
        refusal = tr("Give the folder a name.");
    } else if (path.trimmed().isEmpty() || !folder.isAbsolute() || !folder.isDir()) {
        refusal = tr("The path must name an existing folder.");
    }
    if (!refusal) {
        // A folder without an identifier would not be stored: each gets its own.
        auto directory = SyncedDirectory::directoryWithNameUuidPathTimestampIsReadonly(
            trimmedName, QUuid::createUuid().toString(QUuid::WithoutBraces), folder.absoluteFilePath(),
            QDateTime::currentDateTimeUtc(), readonly);
        QList<std::shared_ptr<SyncedDirectory>> changed = folders_;
        changed.append(directory);
        const QString result = store_.save(changed);
        if (result.isEmpty()) {
            Logger::logWithLevel(Logger::Info, "synced folder %@ added", directory->identifier());
            folders_ = changed;
            adding_ = false;
        } else {
            Logger::logWithLevel(Logger::Warning, "synced folder not added: %@", result);
            refusal = tr("The folder could not be added (%1).").arg(result);
        }
    }
    if (refusal) {
        error_->setText(*refusal);
        error_->show();
        return refusal;
    }
    error_->hide();
    rebuild();
    return std::nullopt;
}

void SyncedFoldersView::cancelNew() {
    // Only the row being added goes; the listed folders stay as they are.
    adding_ = false;
    error_->hide();
    rebuild();
}

std::optional<QString> SyncedFoldersView::removeFolder(const QString& identifier) {
    QString path;
    for (const auto& directory : folders_) {
        if (directory->identifier() == identifier) {
            path = directory->path();
        }
    }
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QList<std::shared_ptr<SyncedDirectory>> changed = folders_;
    changed.removeIf([&path](const std::shared_ptr<SyncedDirectory>& directory) { return directory->path() == path; });
    const QString result = store_.save(changed);
    if (!result.isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "synced folder not removed: %@", result);
        const QString message = tr("The folder could not be removed (%1).").arg(result);
        error_->setText(message);
        error_->show();
        return message;
    }
    Logger::logWithLevel(Logger::Info, "synced folder %@ removed", identifier);
    folders_ = changed;
    adding_ = false;
    error_->hide();
    rebuild();
    return std::nullopt;
}

void SyncedFoldersView::rebuild() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    for (const auto& directory : folders_) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("syncedFolderRow"));
        auto* line = new QHBoxLayout(row);
        auto* texts = new QVBoxLayout;
        auto* name = new QLabel(tr("Name: %1").arg(directory->name()), row);
        name->setObjectName(QStringLiteral("syncedFolderName"));
        auto* path = new QLabel(tr("Path: %1").arg(shownPath(*directory)), row);
        path->setObjectName(QStringLiteral("syncedFolderPath"));
        auto* mode = new QLabel(directory->readonly() ? tr("read only") : tr("read and write"), row);
        mode->setObjectName(QStringLiteral("syncedFolderMode"));
        texts->addWidget(name);
        texts->addWidget(path);
        texts->addWidget(mode);
        line->addLayout(texts, 1);
        auto* remove = new QPushButton(QStringLiteral("−"), row);
        remove->setObjectName(QStringLiteral("syncedFolderRemove"));
        remove->setToolTip(tr("Remove this folder"));
        remove->setStyleSheet(QStringLiteral("color: #d32f2f; font-weight: bold;"));
        const QString identifier = directory->identifier();
        connect(remove, &QPushButton::clicked, this, [this, identifier] { removeFolder(identifier); });
        line->addWidget(remove);
        rows_->addWidget(row);
    }
    if (adding_) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("syncedFolderNewRow"));
        auto* column = new QVBoxLayout(row);
        auto* name = new QLineEdit(row);
        name->setObjectName(QStringLiteral("syncedFolderNewName"));
        name->setPlaceholderText(tr("Name"));
        auto* path = new QLineEdit(row);
        path->setObjectName(QStringLiteral("syncedFolderNewPath"));
        path->setPlaceholderText(tr("Path"));
        column->addWidget(name);
        column->addWidget(path);
        auto* buttons = new QHBoxLayout;
        auto* readonly = new QCheckBox(tr("readonly"), row);
        readonly->setObjectName(QStringLiteral("syncedFolderNewReadonly"));
        buttons->addWidget(readonly);
        buttons->addStretch();
        auto* cancel = new QPushButton(tr("Cancel"), row);
        cancel->setObjectName(QStringLiteral("syncedFolderCancel"));
        connect(cancel, &QPushButton::clicked, this, &SyncedFoldersView::cancelNew);
        auto* confirm = new QPushButton(tr("Add"), row);
        confirm->setObjectName(QStringLiteral("syncedFolderConfirm"));
        connect(confirm, &QPushButton::clicked, this, [this, name, path, readonly] {
            confirmNew(name->text(), path->text(), readonly->isChecked());
        });
        buttons->addWidget(cancel);
        buttons->addWidget(confirm);
        column->addLayout(buttons);
        rows_->addWidget(row);
    } else {
        auto* add = new QPushButton(QStringLiteral("+"), this);
        add->setObjectName(QStringLiteral("syncedFolderAdd"));
        add->setToolTip(tr("Add a synced folder"));
        add->setStyleSheet(QStringLiteral("color: #2e7d32; font-weight: bold;"));
        connect(add, &QPushButton::clicked, this, &SyncedFoldersView::beginAdding);
        auto* line = new QHBoxLayout;
        line->addWidget(add);
        line->addStretch();
        auto* holder = new QWidget(this);
        holder->setLayout(line);
        rows_->addWidget(holder);
    }
}

}  // namespace support
