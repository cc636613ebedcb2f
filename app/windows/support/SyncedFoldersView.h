#pragma once
// The synced-folders settings: the folders through which the user's sets
// are synchronised, one row each, with a remove button; an add button opens
// an editable row (name, path, read-only) that Confirm stores and Cancel
// drops. The preferences host this view.
#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

#include "foundation/SyncedDirectory.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace support {

// Where the list lives; the application's is the core's local setting.
class SyncedFoldersStore {
  public:
    virtual ~SyncedFoldersStore() = default;
    virtual QList<std::shared_ptr<SyncedDirectory>> load() = 0;
    // Empty on success, else the reason.
    virtual QString save(const QList<std::shared_ptr<SyncedDirectory>>& directories) = 0;
};

// The core's "personal_synced_directories".
class CoreSyncedFoldersStore final : public SyncedFoldersStore {
  public:
    QList<std::shared_ptr<SyncedDirectory>> load() override;
    QString save(const QList<std::shared_ptr<SyncedDirectory>>& directories) override;
};

class SyncedFoldersView : public QWidget {
    Q_OBJECT
  public:
    static const QString iCloudName;  // a folder of this name shows "iCloud/quillmate"

    explicit SyncedFoldersView(SyncedFoldersStore& store, QWidget* parent = nullptr);

    const QList<std::shared_ptr<SyncedDirectory>>& folders() const { return folders_; }
    bool isAdding() const { return adding_; }
    // The text shown for a folder's path.
    static QString shownPath(const SyncedDirectory& directory);

    void beginAdding();
    // Stores the new row; an error message when it is refused or not stored.
    std::optional<QString> confirmNew(const QString& name, const QString& path, bool readonly);
    void cancelNew();
    // Removes every listed folder with this folder's path.
    std::optional<QString> removeFolder(const QString& identifier);

  private:
    void rebuild();

    SyncedFoldersStore& store_;
    QList<std::shared_ptr<SyncedDirectory>> folders_;
    bool adding_ = false;
    QVBoxLayout* rows_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace support
