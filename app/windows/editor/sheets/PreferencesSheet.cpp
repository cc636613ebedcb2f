#include "windows/editor/sheets/PreferencesSheet.h"

#include "windows/support/SyncedFoldersView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/sound/SoundExtensions.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "keystroke/shell/ShellPreferences.h"
#include "windows/editor/sheets/HotKeyFields.h"
#include "windows/editor/sheets/LWHotkeyField.h"

namespace editor::sheets {

namespace {

const QString kExpansionSound = QStringLiteral("Expansion Sound");
const QString kCorrectionSound = QStringLiteral("Correction Sound");
const QString kOpenAtStart = QStringLiteral("Open Window at Start");
const QString kStartAtLogin = QStringLiteral("Start at Login");
const QString kQuickExpansion = QStringLiteral("QuickExpansion");
const QString kPalettePrefix = QStringLiteral("GlyphixQuickSearchPrefix");
const QString kUpdateInterval = QStringLiteral("updateInterval");
const QString kBeta = QStringLiteral("checkForBetaVersions");
const QString kShareInfo = QStringLiteral("shareInfoWithDevelopers");

const char* const kHotKeyTitles[] = {
    "Show the set editor:", "Pause expansion:",         "Quick search:",
    "Suggest abbreviation:", "Define from selection:", "Define from clipboard:",
};

}  // namespace

PreferencesSheet::PreferencesSheet(LWDefaults& defaults, Services services, QWidget* parent)
    : QDialog(parent), defaults_(defaults), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Preferences"));
    soundItems_ << QStringLiteral("No Sound");
    if (!services_.sounds.isEmpty()) {
        soundItems_ << services_.sounds;
    } else {
        soundItems_ << SoundExtensions::feedbackSounds();
    }
    // Copied before anything can change them: Cancel puts these back.
    snapshot_ = preferences::takeSnapshot(defaults_);
    build();
    load();
}

PreferencesSheet::~PreferencesSheet() = default;

void PreferencesSheet::build() {
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);

    // General: start options, hot keys, sharing, sync folder.
    auto* general = new QWidget(tabs_);
    auto* generalForm = new QFormLayout(general);
    openAtStart_ = new QCheckBox(QStringLiteral("Open the set editor at start"), general);
    startAtLogin_ = new QCheckBox(QStringLiteral("Start Quillmate at login"), general);
    generalForm->addRow(openAtStart_);
    generalForm->addRow(startAtLogin_);
    if (services_.hotKeys != nullptr) {
        HotKeyFields::Fields fields{};
        for (int slot = 0; slot < 6; ++slot) {
            hotKeyFields_[slot] = new LWHotkeyField(general);
            fields[slot] = hotKeyFields_[slot];
            generalForm->addRow(QString::fromLatin1(kHotKeyTitles[slot]), hotKeyFields_[slot]);
        }
        hotKeyBinding_ = std::make_unique<HotKeyFields>(*services_.hotKeys, fields);
    }
    shareInfo_ = new QCheckBox(QStringLiteral("Share anonymous crash and usage information"), general);
    generalForm->addRow(shareInfo_);
    customSync_ = new QCheckBox(QStringLiteral("Sync sets through a folder"), general);
    customSyncPath_ = new QLineEdit(general);
    auto* syncRow = new QHBoxLayout();
    syncRow->addWidget(customSync_);
    syncRow->addWidget(customSyncPath_, 1);
    generalForm->addRow(syncRow);
    tabs_->addTab(general, QStringLiteral("General"));

    // Expansion: sounds, quick expansion, palette prefix, includes folder.
    auto* expansion = new QWidget(tabs_);
    auto* expansionForm = new QFormLayout(expansion);
    expansionSound_ = new QComboBox(expansion);
    correctionSound_ = new QComboBox(expansion);
    for (QComboBox* popUp : {expansionSound_, correctionSound_}) {
        popUp->addItems(soundItems_);
    }
    expansionForm->addRow(QStringLiteral("Expansion sound:"), expansionSound_);
    expansionForm->addRow(QStringLiteral("Correction sound:"), correctionSound_);
    quickExpansion_ = new QCheckBox(QStringLiteral("Quick expansion"), expansion);
    expansionForm->addRow(quickExpansion_);
    palettePrefix_ = new QLineEdit(expansion);
    // The same bound every other road sets the prefix with.
    palettePrefix_->setMaxLength(int(keystroke::shell::ShellPreferences::kMaxTextLength));
    paletteExample_ = new QLabel(expansion);
    paletteExample_->setWordWrap(true);
    expansionForm->addRow(QStringLiteral("Character search prefix:"), palettePrefix_);
    expansionForm->addRow(paletteExample_);
    includesFolder_ = new QLabel(expansion);
    includesFolder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    expansionForm->addRow(QStringLiteral("Includes folder:"), includesFolder_);
    tabs_->addTab(expansion, QStringLiteral("Expansion"));

    // Updates: interval, beta channel, status.
    auto* updates = new QWidget(tabs_);
    auto* updatesForm = new QFormLayout(updates);
    updateInterval_ = new QComboBox(updates);
    const std::pair<const char*, int> intervals[] = {
        {"Never", 0}, {"Daily", 1}, {"Weekly", 2}, {"Monthly", 3}};
    for (const auto& [title, code] : intervals) {
        updateInterval_->addItem(QString::fromLatin1(title), code);
    }
    updatesForm->addRow(QStringLiteral("Check for updates:"), updateInterval_);
    includeBeta_ = new QCheckBox(QStringLiteral("Include test versions"), updates);
    updatesForm->addRow(includeBeta_);
    updateStatus_ = new QLabel(updates);
    updatesForm->addRow(updateStatus_);
    auto* updateButtons = new QHBoxLayout();
    auto* checkNow = new QPushButton(QStringLiteral("Check Now"), updates);
    whatsNew_ = new QPushButton(QStringLiteral("What's New"), updates);
    download_ = new QPushButton(QStringLiteral("Download and Install"), updates);
    updateButtons->addWidget(checkNow);
    updateButtons->addWidget(whatsNew_);
    updateButtons->addWidget(download_);
    updatesForm->addRow(updateButtons);
    tabs_->addTab(updates, QStringLiteral("Updates"));

    // Synced folders: other folders whose sets this machine reads or writes.
    syncedFolders_ = std::make_unique<support::CoreSyncedFoldersStore>();
    tabs_->addTab(new support::SyncedFoldersView(*syncedFolders_, tabs_), QStringLiteral("Synced Folders"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tabs_, &QTabWidget::currentChanged, this, [this, buttons](int index) {
        Logger::logWithLevel(Logger::Trace, "prefs tab active: %d", index);
        buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    });

    for (QComboBox* popUp : {expansionSound_, correctionSound_}) {
        connect(popUp, &QComboBox::activated, this, [this](int index) {
            if (index > 0 && services_.playSound) {
                services_.playSound(soundItems_.value(index));
            }
        });
    }
    connect(palettePrefix_, &QLineEdit::textChanged, this, [this](const QString& prefix) {
        const QString example = preferences::paletteExample(prefix);
        paletteExample_->setText(example);
        paletteExample_->setVisible(!example.isEmpty());
    });
    connect(shareInfo_, &QCheckBox::toggled, this, [this](bool on) {
        if (loading_) {
            return;
        }
        defaults_.setBoolForKey(on, kShareInfo);
        if (services_.shareInfoChanged) {
            services_.shareInfoChanged(on);
        }
    });
    connect(customSync_, &QCheckBox::clicked, this, &PreferencesSheet::customSyncToggled);
    connect(customSyncPath_, &QLineEdit::editingFinished, this,
            &PreferencesSheet::customSyncPathEntered);
    connect(includeBeta_, &QCheckBox::clicked, this, [this] {
        if (services_.checkNow) {
            selectUpdateTab();
            services_.checkNow();
        }
    });
    connect(checkNow, &QPushButton::clicked, this, [this] {
        selectUpdateTab();
        if (services_.checkNow) {
            services_.checkNow();
        }
    });
    connect(download_, &QPushButton::clicked, this, [this] {
        accept();
        if (services_.downloadAndInstall) {
            services_.downloadAndInstall();
        }
    });
    connect(whatsNew_, &QPushButton::clicked, this, [this] {
        accept();
        if (services_.showWhatsNew) {
            services_.showWhatsNew();
        }
    });
}

bool PreferencesSheet::fillSoundPopUp(QComboBox& popUp, const QString& key, const QString& fallback) {
    // Opening the sheet changes nothing: a sound that is not installed is
    // replaced in the pop-up only, and the replacement is stored with OK.
    const preferences::SoundChoice choice =
        preferences::chooseSound(soundItems_, defaults_.stringForKey(key), fallback);
    popUp.setCurrentIndex(choice.index);
    return choice.storeFallback;
}

void PreferencesSheet::load() {
    loading_ = true;
    shareInfo_->setChecked(defaults_.boolForKey(kShareInfo));
    const QString syncPath = services_.customSyncPath ? services_.customSyncPath() : QString();
    customSync_->setChecked(!syncPath.isEmpty());
    customSyncPath_->setText(syncPath);
    const bool expansionSoundReplaced =
        fillSoundPopUp(*expansionSound_, kExpansionSound, QStringLiteral("Tick High"));
    const bool correctionSoundReplaced =
        fillSoundPopUp(*correctionSound_, kCorrectionSound, QStringLiteral("Buzz"));
    palettePrefix_->setText(defaults_.stringForKey(kPalettePrefix));
    const QString example = preferences::paletteExample(palettePrefix_->text());
    paletteExample_->setText(example);
    paletteExample_->setVisible(!example.isEmpty());
    openAtStart_->setChecked(defaults_.boolForKey(kOpenAtStart));
    startAtLogin_->setChecked(defaults_.boolForKey(kStartAtLogin));
    // Absent, quick expansion is on: the output reads it that way.
    quickExpansion_->setChecked(defaults_.boolForKeyDefaultValue(kQuickExpansion, true));
    quickExpansion_->setEnabled(true);
    const int interval = updateInterval_->findData(defaults_.integerForKey(kUpdateInterval));
    updateInterval_->setCurrentIndex(interval >= 0 ? interval : 0);
    includeBeta_->setChecked(defaults_.integerForKey(kBeta) != 0);
    setUpdateStatusMessage();
    QString folder = services_.includesFolderPath ? services_.includesFolderPath() : QString();
    if (folder == QDir::homePath() || folder.startsWith(QDir::homePath() + QLatin1Char('/'))) {
        folder = QStringLiteral("~") + folder.mid(QDir::homePath().size());
    }
    includesFolder_->setText(folder);
    // A replaced sound counts as changed, so that OK stores what is shown.
    shown_.expansionSound = expansionSoundReplaced ? -1 : expansionSound_->currentIndex();
    shown_.correctionSound = correctionSoundReplaced ? -1 : correctionSound_->currentIndex();
    shown_.openAtStart = openAtStart_->isChecked();
    shown_.startAtLogin = startAtLogin_->isChecked();
    shown_.quickExpansion = quickExpansion_->isChecked();
    shown_.palettePrefix = palettePrefix_->text();
    shown_.updateInterval = updateInterval_->currentData().toInt();
    shown_.includeBeta = includeBeta_->isChecked();
    loading_ = false;
}

void PreferencesSheet::setUpdateStatusMessage() {
    updateStatus_->setText(services_.updateStatus ? services_.updateStatus() : QString());
    const bool available = services_.updateAvailable && services_.updateAvailable();
    QPalette palette = updateStatus_->palette();
    palette.setColor(QPalette::WindowText,
                     available ? QColor(200, 30, 30) : this->palette().color(QPalette::WindowText));
    updateStatus_->setPalette(palette);
    whatsNew_->setVisible(available);
    download_->setVisible(available);
}

void PreferencesSheet::selectUpdateTab() {
    // The synced folders follow the updates tab: it is not the last one.
    for (int index = 0; index < tabs_->count(); ++index) {
        if (tabs_->tabText(index) == QLatin1String("Updates")) {
            tabs_->setCurrentIndex(index);
        }
    }
}

void PreferencesSheet::store() {
    // In the order the settings are listed on OK; each only when its control
    // no longer shows what it showed at opening.
    if (expansionSound_->currentIndex() != shown_.expansionSound) {
        defaults_.setStringForKey(
            preferences::soundForIndex(soundItems_, expansionSound_->currentIndex()), kExpansionSound);
    }
    if (correctionSound_->currentIndex() != shown_.correctionSound) {
        defaults_.setStringForKey(
            preferences::soundForIndex(soundItems_, correctionSound_->currentIndex()), kCorrectionSound);
    }
    if (openAtStart_->isChecked() != shown_.openAtStart) {
        defaults_.setBoolForKey(openAtStart_->isChecked(), kOpenAtStart);
    }
    if (palettePrefix_->text() != shown_.palettePrefix) {
        defaults_.setStringForKey(palettePrefix_->text(), kPalettePrefix);
    }
    if (updateInterval_->currentData().toInt() != shown_.updateInterval) {
        defaults_.setIntegerForKey(updateInterval_->currentData().toInt(), kUpdateInterval);
    }
    if (includeBeta_->isChecked() != shown_.includeBeta) {
        defaults_.setIntegerForKey(includeBeta_->isChecked() ? 1 : 0, kBeta);
    }
    if (quickExpansion_->isChecked() != shown_.quickExpansion) {
        defaults_.setBoolForKey(quickExpansion_->isChecked(), kQuickExpansion);
    }
    if (startAtLogin_->isChecked() != shown_.startAtLogin) {
        defaults_.setBoolForKey(startAtLogin_->isChecked(), kStartAtLogin);
    }
    if (services_.updateLoginItem) {
        services_.updateLoginItem(startAtLogin_->isChecked());
    }
    defaults_.synchronize();
}

void PreferencesSheet::done(int result) {
    Logger::logWithLevel(Logger::Trace, "sheet ended with return code %d", result);
    if (result != QDialog::Rejected) {
        store();
    } else {
        preferences::restoreSnapshot(defaults_, snapshot_);
        if (services_.hotKeys != nullptr) {
            services_.hotKeys->setupMenuHotkeys();
        }
    }
    QDialog::done(result);
}

void PreferencesSheet::customSyncToggled(bool on) {
    if (on) {
        const QString folder = services_.chooseFolder ? services_.chooseFolder() : QString();
        if (folder.isEmpty()) {
            const QString current = services_.customSyncPath ? services_.customSyncPath() : QString();
            customSync_->setChecked(!current.isEmpty());
            return;
        }
        QString error;
        if (services_.setCustomSyncPath && services_.setCustomSyncPath(folder, &error)) {
            customSyncPath_->setText(folder);
            return;
        }
        Logger::logWithLevel(Logger::Error, "Custom sync folder setup failed after panel selection");
        customSync_->setChecked(false);
        if (services_.showError) {
            services_.showError(QStringLiteral("Custom Sync Folder Can't Be Set"), error);
        }
        return;
    }
    // Stopping the sync leaves the folder's files alone: only the record of
    // the folder is dropped, and the alert says just that.
    const bool agreed =
        services_.confirm &&
        services_.confirm(QStringLiteral("Stop syncing your sets with this folder?"),
                          QStringLiteral("The files in the folder stay where they are, and your "
                                         "sets on this computer are not changed."),
                          QStringLiteral("Stop Syncing"));
    if (!agreed) {
        customSync_->setChecked(true);
        return;
    }
    QString error;
    if (services_.removeCustomSync && !services_.removeCustomSync(&error)) {
        Logger::logWithLevel(Logger::Error, "Custom sync removal failed");
    }
    customSyncPath_->clear();
}

void PreferencesSheet::customSyncPathEntered() {
    const QString path = customSyncPath_->text().trimmed();
    const QString current = services_.customSyncPath ? services_.customSyncPath() : QString();
    if (path == current) {
        return;
    }
    if (path.isEmpty()) {
        customSync_->setChecked(!current.isEmpty());
        customSyncPath_->setText(current);
        return;
    }
    QString error;
    if (services_.setCustomSyncPath && services_.setCustomSyncPath(path, &error)) {
        customSync_->setChecked(true);
        return;
    }
    customSync_->setChecked(false);
    Logger::logWithLevel(Logger::Error, "Custom sync path setup failed");
    if (!error.isEmpty() && services_.showError) {
        services_.showError(QStringLiteral("Custom Sync Folder Can't Be Set"), error);
    }
}

}  // namespace editor::sheets
