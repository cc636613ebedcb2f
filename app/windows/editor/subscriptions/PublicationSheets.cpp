#include "windows/editor/subscriptions/PublicationSheets.h"

#include "exchange/subscriptions/SubscriptionURLs.h"
#include "foundation/Logger.h"
#include "model/setfiles/SetPublishing.h"
#include "model/storage/QMCore.h"
#include "model/subscriptions/PublisherIdentity.h"
#include "model/subscriptions/SubscriptionSchedule.h"
#include "model/subscriptions/SubscriptionTrust.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace editor {

namespace {

using exchange::subscriptions::closestInterval;
using exchange::subscriptions::intervalLabel;
using exchange::subscriptions::menuIntervals;

QString withTilde(const QString &path) {
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString withoutTilde(const QString &path) {
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString shownDate(const QDateTime &date) {
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

void fillIntervals(QComboBox &popUp) {
    popUp.clear();
    for (const qint64 seconds : menuIntervals())
        popUp.addItem(intervalLabel(seconds), seconds);
}

void selectInterval(QComboBox &popUp, qint64 seconds) {
    const int index = popUp.findData(seconds);
    if (index >= 0)
        popUp.setCurrentIndex(index);
}

void setItemEnabled(QComboBox &popUp, int index, bool enabled) {
    popUp.setItemData(index, enabled ? QVariant() : QVariant(0), Qt::UserRole - 1);
}

qint64 publishingInterval(const AbbreviationSet &set) {
    return set.optionForKey(AbbreviationSet::publishingIntervalKey).toLongLong();
}

} // namespace

QList<AbbreviationPtr> rulesWaitingForApproval(const AbbreviationSet &set) {
    QList<AbbreviationPtr> waiting;
    if (!set.isSubscribed())
        return waiting;
    for (const AbbreviationPtr &rule : set.list()) {
        if (rule->isStrikeThrough() && SubscriptionTrust::isCodeBearing(*rule))
            waiting.append(rule);
    }
    return waiting;
}

// --- Publication ---------------------------------------------------------------------------

PublicationSheet::PublicationSheet(AbbreviationSetPtr set, QWidget *parent)
    : QDialog(parent), set_(std::move(set)) {
    setWindowTitle(tr("Automatic Publishing"));
    setWindowModality(Qt::WindowModal);
    auto *form = new QFormLayout;
    pathField_ = new QLineEdit;
    auto *choosePath = new QPushButton(tr("Choose…"));
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(pathField_);
    pathRow->addWidget(choosePath);
    form->addRow(tr("Publish to:"), pathRow);
    useURL_ = new QCheckBox(tr("Tell subscribers to download from:"));
    urlField_ = new QLineEdit;
    form->addRow(useURL_, urlField_);
    useScript_ = new QCheckBox(tr("Run a script after publishing:"));
    scriptField_ = new QLineEdit;
    chooseScript_ = new QPushButton(tr("Choose…"));
    auto *scriptRow = new QHBoxLayout;
    scriptRow->addWidget(scriptField_);
    scriptRow->addWidget(chooseScript_);
    form->addRow(useScript_, scriptRow);
    intervalPopUp_ = new QComboBox;
    form->addRow(tr("Recommended check interval:"), intervalPopUp_);
    dateField_ = new QLabel;
    form->addRow(dateField_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    stop_ = buttons->addButton(tr("Stop Publishing"), QDialogButtonBox::DestructiveRole);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    choosePublicationFile = [this] {
        QFileDialog panel(this, tr("To which file should this set be published after each change?"));
        panel.setAcceptMode(QFileDialog::AcceptSave);
        panel.setOption(QFileDialog::DontUseNativeDialog);
        panel.setLabelText(QFileDialog::Accept, tr("Publish"));
        panel.setNameFilter(tr("Published sets (*.qmpubset)"));
        panel.setDefaultSuffix(QStringLiteral("qmpubset"));
        const QString current = withoutTilde(pathField_->text());
        if (!current.isEmpty()) {
            panel.setDirectory(QFileInfo(current).path());
            panel.selectFile(QFileInfo(current).fileName());
        }
        return panel.exec() == QDialog::Accepted ? panel.selectedFiles().value(0) : QString();
    };
    chooseScriptFile = [this] {
        QFileDialog panel(this, tr("Select a post-processing script to run after publishing the set."));
        panel.setFileMode(QFileDialog::ExistingFile);
        panel.setOption(QFileDialog::DontUseNativeDialog);
        panel.setLabelText(QFileDialog::Accept, tr("Choose"));
        const QString current = withoutTilde(scriptField_->text());
        if (!current.isEmpty())
            panel.setDirectory(QFileInfo(current).path());
        return panel.exec() == QDialog::Accepted ? panel.selectedFiles().value(0) : QString();
    };
    connect(choosePath, &QPushButton::clicked, this, [this] {
        const QString chosen = choosePublicationFile ? choosePublicationFile() : QString();
        if (!chosen.isEmpty())
            pathField_->setText(withTilde(chosen));
    });
    connect(chooseScript_, &QPushButton::clicked, this, [this] {
        const QString chosen = chooseScriptFile ? chooseScriptFile() : QString();
        if (!chosen.isEmpty())
            scriptField_->setText(withTilde(chosen));
    });
    connect(useScript_, &QCheckBox::toggled, this, &PublicationSheet::setPublicationScriptChecked);
    connect(useURL_, &QCheckBox::toggled, this, &PublicationSheet::setUseDownloadURLChecked);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { confirm(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(stop_, &QPushButton::clicked, this, &PublicationSheet::stopPublication);
    fill();
}

void PublicationSheet::fill() {
    const AbbreviationSet &set = *set_;
    fillIntervals(*intervalPopUp_);
    const qint64 current = PublicationSettings::isPublished(set) ? publishingInterval(set)
                                             : SubscriptionState::subscriptionCheckIntervalSeconds(set);
    selectInterval(*intervalPopUp_, closestInterval(menuIntervals(), current, 86400));
    const QString path = PublicationSettings::publishingPath(set);
    pathField_->setText(path);
    stop_->setVisible(!path.isEmpty());
    const QString url = set.optionForKey(AbbreviationSet::redirectSubscriptionKey).toString();
    useURL_->setChecked(!url.isEmpty());
    urlField_->setText(url);
    urlField_->setEnabled(!url.isEmpty());
    const QString script = PublicationSettings::publishingScriptPath(set);
    const bool scriptOn = PublicationSettings::usePublicationScript(set) && !script.isEmpty();
    useScript_->setChecked(scriptOn);
    scriptField_->setText(scriptOn ? script : QString());
    scriptField_->setEnabled(scriptOn);
    chooseScript_->setEnabled(scriptOn);
    lastPublishedDate_.clear();
    if (!path.isEmpty()) {
        const QFileInfo file(withoutTilde(path));
        if (file.exists())
            lastPublishedDate_ = tr("Last published: %1").arg(shownDate(file.lastModified()));
    }
    showPublicationDate();
    pathField_->setFocus();
}

void PublicationSheet::showPublicationDate() {
    dateField_->setText(lastPublishedDate_);
    dateField_->setStyleSheet(QString());
}

void PublicationSheet::setPublicationScriptChecked(bool on) {
    useScript_->setChecked(on);
    scriptField_->setEnabled(on);
    chooseScript_->setEnabled(on);
}

void PublicationSheet::setUseDownloadURLChecked(bool on) {
    useURL_->setChecked(on);
    urlField_->setEnabled(on);
    if (on)
        urlField_->setFocus();
}

bool PublicationSheet::confirm() {
    const QString path = pathField_->text().trimmed();
    if (!path.isEmpty() && !path.endsWith(QLatin1String(".qmpubset"))) {
        QApplication::beep();
        dateField_->setText(tr("File extension must be \".qmpubset\"."));
        dateField_->setStyleSheet(QStringLiteral("color: rgb(191, 0, 0);"));
        QTimer::singleShot(4000, this, [this] { showPublicationDate(); });
        return false;
    }
    AbbreviationSet &set = *set_;
    set.setOptionForKeyWithSaving(intervalPopUp_->currentData(), AbbreviationSet::publishingIntervalKey, false);
    PublicationSettings::setPublishingPath(set, path.isEmpty() ? QString() : withTilde(withoutTilde(path)));
    const QString url = urlField_->text().trimmed();
    set.setOptionForKeyWithSaving(useURL_->isChecked() && !url.isEmpty() ? QVariant(url) : QVariant(),
                                  AbbreviationSet::redirectSubscriptionKey, false);
    const bool scriptOn = useScript_->isChecked() && !scriptField_->text().trimmed().isEmpty();
    PublicationSettings::setUsePublicationScript(set, scriptOn);
    // Only a script chosen and confirmed here, on this machine, ever runs.
    PublicationSettings::choosePublicationScript(set, scriptOn ? withTilde(withoutTilde(scriptField_->text().trimmed()))
                                                               : QString(),
                                                 scriptOn);
    set.save(QStringLiteral("publication settings"));
    accept();
    return true;
}

void PublicationSheet::stopPublication() {
    pathField_->clear();
    urlField_->clear();
    scriptField_->clear();
    useURL_->setChecked(false);
    useScript_->setChecked(false);
    confirm();
}

// --- Subscription info ---------------------------------------------------------------------

SubscriptionInfoSheet::SubscriptionInfoSheet(AbbreviationSetPtr set, QWidget *parent)
    : QDialog(parent), set_(std::move(set)) {
    setWindowTitle(tr("Subscription Info"));
    setWindowModality(Qt::WindowModal);
    selectedInterval_ = SubscriptionState::subscriptionCheckIntervalSeconds(*set_);
    source_ = new QLineEdit;
    source_->setReadOnly(true);
    info_ = new QLabel;
    info_->setWordWrap(true);
    warning_ = new QLabel(tr("Stopping the subscription keeps the set's rules as a set of your own; "
                             "disabled rules are deleted and new editions no longer arrive. Press "
                             "\"Stop Subscription\" again to stop it."));
    warning_->setWordWrap(true);
    warning_->hide();
    intervalPopUp_ = new QComboBox;
    fillIntervals(*intervalPopUp_);
    pause_ = new QPushButton;
    stop_ = new QPushButton(tr("Stop Subscription…"));
    waiting_ = new QListWidget;
    waiting_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    allow_ = new QPushButton(tr("Allow"));
    auto *form = new QFormLayout;
    form->addRow(tr("Source:"), source_);
    form->addRow(info_);
    form->addRow(warning_);
    form->addRow(tr("Check for updates every:"), intervalPopUp_);
    auto *waitingLabel = new QLabel(tr("Rules of new editions waiting for your approval:"));
    form->addRow(waitingLabel);
    form->addRow(waiting_);
    form->addRow(allow_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->addButton(pause_, QDialogButtonBox::ActionRole);
    buttons->addButton(stop_, QDialogButtonBox::DestructiveRole);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    deleteSubscription = [](AbbreviationSet &target) { return QMCore::deleteSubscriptionForSet(&target).stored; };
    connect(intervalPopUp_, &QComboBox::activated, this,
            [this](int index) { chooseInterval(intervalPopUp_->itemData(index).toLongLong()); });
    connect(pause_, &QPushButton::clicked, this, &SubscriptionInfoSheet::togglePause);
    connect(stop_, &QPushButton::clicked, this, &SubscriptionInfoSheet::stopSubscription);
    connect(allow_, &QPushButton::clicked, this, &SubscriptionInfoSheet::allowSelectedRules);
    connect(buttons, &QDialogButtonBox::accepted, this, &SubscriptionInfoSheet::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    updateFields();
}

void SubscriptionInfoSheet::updateFields() {
    AbbreviationSet &set = *set_;
    const QString source = SubscriptionState::subscriptionSource(set);
    source_->setText(source);
    stop_->setVisible(!source.isEmpty());
    pause_->setVisible(!source.isEmpty());
    QStringList lines;
    const QDateTime imported = SubscriptionState::lastImportDate(set);
    if (imported.isValid())
        lines << tr("Last update: %1").arg(shownDate(imported));
    const QDateTime checked = SubscriptionState::lastSubscriptionCheckDate(set);
    const QString failure = SubscriptionState::subscriptionCheckFailure(set);
    if (checked.isValid()) {
        lines << (failure.isEmpty() ? tr("Last check: %1").arg(shownDate(checked))
                                    : tr("Last check at %1 failed with error: %2.").arg(shownDate(checked), failure));
    }
    if (set.subscriptionIsPaused()) {
        lines << tr("Subscription is currently paused.");
        pause_->setText(tr("Resume Subscription"));
    } else {
        const std::optional<QDateTime> next =
            SubscriptionSchedule::shared().nextSubscriptionCheckDateForInterval(set, selectedInterval_);
        if (next)
            lines << tr("Next check: %1").arg(shownDate(*next));
        pause_->setText(tr("Pause Subscription"));
    }
    info_->setText(lines.join(QLatin1Char('\n')));
    if (!stop_->text().endsWith(QChar(0x2026)))
        stop_->setText(stop_->text() + QChar(0x2026));
    info_->show();
    warning_->hide();

    const qint64 minimum = SubscriptionState::subscriptionSuggestedCheckIntervalSeconds(set);
    qint64 best = minimum;
    for (int i = 0; i < intervalPopUp_->count(); ++i) {
        const qint64 tag = intervalPopUp_->itemData(i).toLongLong();
        if (tag < 1)
            continue;
        const bool enabled = tag >= minimum;
        setItemEnabled(*intervalPopUp_, i, enabled);
        if (enabled && std::llabs(tag - selectedInterval_) < std::llabs(best - selectedInterval_))
            best = tag;
    }
    selectInterval(*intervalPopUp_, best);
    intervalPopUp_->setEnabled(!set.subscriptionIsPaused());
    fillWaitingRules();
}

void SubscriptionInfoSheet::fillWaitingRules() {
    waiting_->clear();
    for (const AbbreviationPtr &rule : rulesWaitingForApproval(*set_)) {
        auto *item = new QListWidgetItem(rule->abbreviation(), waiting_);
        item->setData(Qt::UserRole, rule->uuid());
    }
    allow_->setEnabled(waiting_->count() > 0);
}

void SubscriptionInfoSheet::chooseInterval(qint64 seconds) {
    selectedInterval_ = seconds;
    updateFields();
}

void SubscriptionInfoSheet::togglePause() {
    SubscriptionState::setSubscriptionIsPaused(*set_, !set_->subscriptionIsPaused());
    if (setTableChanged)
        setTableChanged();
    updateFields();
}

void SubscriptionInfoSheet::stopSubscription() {
    if (warning_->isHidden()) {
        QString title = stop_->text();
        if (title.endsWith(QChar(0x2026)))
            title.chop(1);
        stop_->setText(title);
        info_->hide();
        warning_->show();
        return;
    }
    AbbreviationSet &set = *set_;
    PublisherIdentity::removeStrikeThroughItems(set);
    if (deleteSubscription && !deleteSubscription(set))
        Logger::logWithLevel(Logger::Warning, "the subscription record of set %@ was not deleted", set.uuid());
    for (const QString &key : {AbbreviationSet::redirectSubscriptionKey, AbbreviationSet::subscriptionCheckIntervalKey,
                               AbbreviationSet::publicationDateKey})
        set.setOptionForKeyWithSaving(QVariant(), key, false);
    PublisherIdentity::detachIdentityFromPublisher(set);
    if (const std::optional<QVariantMap> cleaned = set.cleanOptions())
        set.setSetOptions(*cleaned);
    if (setTableChanged)
        setTableChanged();
    confirm();
}

void SubscriptionInfoSheet::confirm() {
    accept();
    AbbreviationSet &set = *set_;
    if (!set.isSubscribed() && !PublicationSettings::isPublished(set))
        return;
    const qint64 minimum = SubscriptionState::subscriptionSuggestedCheckIntervalSeconds(set);
    const bool store = selectedInterval_ > minimum;
    if (PublicationSettings::isPublished(set)) {
        set.setOptionForKey(store ? QVariant(selectedInterval_) : QVariant(), AbbreviationSet::publishingIntervalKey);
    } else {
        set.setOptionForKey(store ? QVariant(QString::number(selectedInterval_)) : QVariant(),
                            AbbreviationSet::subscriptionOverriddenCheckIntervalKey);
    }
}

void SubscriptionInfoSheet::allowSelectedRules() {
    QSet<QString> chosen;
    for (QListWidgetItem *item : waiting_->selectedItems())
        chosen.insert(item->data(Qt::UserRole).toString());
    if (chosen.isEmpty())
        return;
    int allowed = 0;
    for (const AbbreviationPtr &rule : set_->list()) {
        if (chosen.contains(rule->uuid())) {
            rule->setStrikeThrough(false);
            set_->saveChangedAbbreviation(QStringLiteral("rule approved"), rule.get());
            ++allowed;
        }
    }
    Logger::logWithLevel(Logger::Info, "%@ rule(s) of subscribed set %@ approved", allowed, set_->uuid());
    if (setTableChanged)
        setTableChanged();
    fillWaitingRules();
}

} // namespace editor
