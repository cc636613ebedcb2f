#pragma once
// The preferences sheet of the set editor: three tabs (General with the
// start options, the global hot keys, sharing and the sync folder;
// Expansion with the sounds, quick expansion, the palette prefix and the
// includes folder; Updates with the interval, the beta channel and the
// update status). OK stores those of the first group that the user changed
// (what was shown and left alone stays as it is in the file, even where the
// file holds no value and the window shows the default); Cancel puts back
// what the sheet copied when it opened (the six hot keys among them) and
// registers the hot keys again. Sharing and the sync folder change at once.
#include <QDialog>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

#include "windows/editor/sheets/PreferencesSettings.h"

class LWDefaults;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace support {
class SyncedFoldersStore;
}

namespace keystroke::shell {
class GlobalHotKeys;
}

namespace editor::sheets {

class HotKeyFields;
class LWHotkeyField;

class PreferencesSheet final : public QDialog {
    Q_OBJECT
  public:
    struct Services {
        keystroke::shell::GlobalHotKeys* hotKeys = nullptr;  // null: no hot-key fields
        // The sound names offered after "No Sound"; empty: the installed ones.
        QStringList sounds;
        std::function<void(const QString& name)> playSound;
        std::function<void(bool start)> updateLoginItem;
        std::function<void(bool share)> shareInfoChanged;
        // The custom sync folder through the storage bridge; errors as text.
        std::function<QString()> customSyncPath;
        std::function<bool(const QString& path, QString* error)> setCustomSyncPath;
        std::function<bool(QString* error)> removeCustomSync;
        // The folder panel; empty: cancelled.
        std::function<QString()> chooseFolder;
        // A yes-or-no question; true: the first (acting) button.
        std::function<bool(const QString& message, const QString& detail,
                           const QString& actionButton)>
            confirm;
        std::function<void(const QString& message, const QString& detail)> showError;
        // The update machinery: its status line, whether an update waits, and
        // its actions (downloads are checked against the feed's digest there
        // and never run from here).
        std::function<QString()> updateStatus;
        std::function<bool()> updateAvailable;
        std::function<void()> checkNow;
        std::function<void()> downloadAndInstall;
        std::function<void()> showWhatsNew;
        std::function<QString()> includesFolderPath;
    };

    PreferencesSheet(LWDefaults& defaults, Services services, QWidget* parent = nullptr);
    ~PreferencesSheet() override;

    QTabWidget* tabs() const { return tabs_; }
    LWHotkeyField* hotKeyField(int slot) const { return hotKeyFields_[slot]; }
    QComboBox* expansionSoundPopUp() const { return expansionSound_; }
    QComboBox* correctionSoundPopUp() const { return correctionSound_; }
    QCheckBox* openWindowAtStart() const { return openAtStart_; }
    QCheckBox* startAtLogin() const { return startAtLogin_; }
    QCheckBox* quickExpansion() const { return quickExpansion_; }
    QLineEdit* palettePrefix() const { return palettePrefix_; }
    QLabel* paletteExample() const { return paletteExample_; }
    QComboBox* updateInterval() const { return updateInterval_; }
    QCheckBox* includeBeta() const { return includeBeta_; }
    QCheckBox* shareInfo() const { return shareInfo_; }
    QCheckBox* customSync() const { return customSync_; }
    QLineEdit* customSyncPath() const { return customSyncPath_; }
    QLabel* updateStatus() const { return updateStatus_; }
    QPushButton* downloadButton() const { return download_; }

    // The update tab is the last one.
    void selectUpdateTab();
    void setUpdateStatusMessage();

    void done(int result) override;

  private:
    void build();
    void load();
    void store();
    // Selects the stored sound; true when it is not installed and the
    // fallback is shown in its place (stored only on OK).
    bool fillSoundPopUp(QComboBox& popUp, const QString& key, const QString& fallback);
    void customSyncToggled(bool on);
    void customSyncPathEntered();

    // What load() put into the controls of the first group, so that OK
    // writes only what differs from it.
    struct Shown {
        int expansionSound = 0;
        int correctionSound = 0;
        bool openAtStart = false;
        bool startAtLogin = false;
        bool quickExpansion = false;
        QString palettePrefix;
        int updateInterval = 0;
        bool includeBeta = false;
    };

    LWDefaults& defaults_;
    Services services_;
    Shown shown_;
    preferences::Snapshot snapshot_;
    QStringList soundItems_;
    QTabWidget* tabs_ = nullptr;
    // The synced folders are stored as they are confirmed in their tab.
    std::unique_ptr<support::SyncedFoldersStore> syncedFolders_;
    std::array<LWHotkeyField*, 6> hotKeyFields_{};
    std::unique_ptr<HotKeyFields> hotKeyBinding_;
    QComboBox* expansionSound_ = nullptr;
    QComboBox* correctionSound_ = nullptr;
    QCheckBox* openAtStart_ = nullptr;
    QCheckBox* startAtLogin_ = nullptr;
    QCheckBox* quickExpansion_ = nullptr;
    QLineEdit* palettePrefix_ = nullptr;
    QLabel* paletteExample_ = nullptr;
    QLabel* includesFolder_ = nullptr;
    QComboBox* updateInterval_ = nullptr;
    QCheckBox* includeBeta_ = nullptr;
    QLabel* updateStatus_ = nullptr;
    QPushButton* whatsNew_ = nullptr;
    QPushButton* download_ = nullptr;
    QCheckBox* shareInfo_ = nullptr;
    QCheckBox* customSync_ = nullptr;
    QLineEdit* customSyncPath_ = nullptr;
    bool loading_ = false;
};

}  // namespace editor::sheets
