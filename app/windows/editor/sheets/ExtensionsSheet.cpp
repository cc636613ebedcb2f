#include "windows/editor/sheets/ExtensionsSheet.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/Logger.h"

namespace editor::sheets {

namespace {

const QString kSetSuffix = QStringLiteral(".qmset");
constexpr int kAtEnd = 9999;

void collect(const QString& folder, const QString& prefix, QStringList& paths) {
    const QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString relative = prefix + info.fileName();
        if (info.fileName().endsWith(kSetSuffix)) {
            paths << relative;  // a set bundle: never looked into
        } else if (info.isDir()) {
            collect(info.filePath(), relative + u'/', paths);
        }
    }
}

}  // namespace

PredefinedSets::PredefinedSets(QString folder)
    : folder_(folder.isEmpty() ? installedFolder() : std::move(folder)) {
    collect(folder_, QString(), paths_);
    std::sort(paths_.begin(), paths_.end());
    selected_ = QList<bool>(paths_.size(), false);
}

QString PredefinedSets::installedFolder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/quillmate/PredefinedSets"));
}

QString PredefinedSets::displayName(const QString& relativePath) {
    QString rest = QFileInfo(relativePath).fileName();
    if (rest.endsWith(kSetSuffix)) {
        rest.chop(kSetSuffix.size());
    }
    qsizetype start = 0;
    while (start < rest.size() && (rest[start] == u' ' || rest[start].isDigit())) {
        ++start;
    }
    rest = rest.mid(start);
    rest.remove(QStringLiteral("[sub]"));
    rest = rest.trimmed();
    if (!rest.isEmpty() && rest.back().isDigit()) {
        const qsizetype blank = rest.lastIndexOf(u' ');
        if (blank < 0) {
            return rest;
        }
        return rest.left(blank) + rest.mid(blank);
    }
    return rest;
}

int PredefinedSets::selectedCount() const {
    return int(std::count(selected_.begin(), selected_.end(), true));
}

QString PredefinedSets::pathAt(int index) const {
    if (index < 0 || index >= paths_.size()) {
        return QString();
    }
    return folder_ + u'/' + paths_[index];
}

QString PredefinedSets::nameAt(int index) const {
    if (index < 0 || index >= paths_.size()) {
        return QString();
    }
    return displayName(paths_[index]);
}

bool PredefinedSets::isSubscriptionAt(int index) const {
    return index >= 0 && index < paths_.size() && paths_[index].contains(QStringLiteral("[sub]"));
}

void PredefinedSets::setSelectedAt(int index, bool selected) {
    if (index >= 0 && index < selected_.size()) {
        selected_[index] = selected;
    }
}

void PredefinedSets::deselectAll() {
    std::fill(selected_.begin(), selected_.end(), false);
}

QString PredefinedSets::pathMatchingName(const QString& name) const {
    Logger::logWithLevel(Logger::Debug, "looking for predefined set %@", name);
    for (int index = 0; index < paths_.size(); ++index) {
        QString relative = paths_[index];
        relative.chop(kSetSuffix.size());
        if (relative == name) {
            return pathAt(index);
        }
    }
    return QString();
}

ExtensionsSheet::ExtensionsSheet(PredefinedSets catalogue, Services services, QWidget* parent)
    : QDialog(parent), catalogue_(std::move(catalogue)), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Extensions"));
    catalogue_.deselectAll();
    auto* layout = new QVBoxLayout(this);
    // Without a catalogue the sheet says so instead of showing an empty list.
    const bool empty = catalogue_.count() == 0;
    auto* prompt = new QLabel(empty ? QStringLiteral("No predefined sets are installed.")
                                    : QStringLiteral("Choose the sets to add:"),
                              this);
    prompt->setObjectName(QStringLiteral("extensionsPrompt"));
    layout->addWidget(prompt);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("extensionsList"));
    // A set the profile holds (a first start installs one of the catalogue's
    // sets) is shown as added: a second copy would only double its rules.
    const QStringList held = services_.setNames ? services_.setNames() : QStringList();
    for (int index = 0; index < catalogue_.count(); ++index) {
        const QString name = catalogue_.nameAt(index);
        const bool inProfile = held.contains(name);
        inProfile_ << inProfile;
        auto* item =
            new QListWidgetItem(inProfile ? tr("%1 (among your sets)").arg(name) : name, list_);
        if (inProfile) {
            // Shown, so that the catalogue reads whole, but not a choice.
            item->setFlags(Qt::NoItemFlags);
            item->setToolTip(tr("This set is among your sets already."));
        } else {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
    }
    layout->addWidget(list_);
    list_->setVisible(!empty);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    add_ = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    add_->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int row = list_->row(item);
        if (isInProfileAt(row)) {
            return;
        }
        catalogue_.setSelectedAt(row, item->checkState() == Qt::Checked);
        add_->setEnabled(catalogue_.selectedCount() > 0);
    });
}

QList<AbbreviationSetPtr> ExtensionsSheet::addChosenSets() {
    QList<AbbreviationSetPtr> added;
    if (catalogue_.count() == 0 || !services_.insertSetFile) {
        return added;
    }
    int row = services_.selectedRow >= 0 ? services_.selectedRow + 1 : kAtEnd;
    auto delay = std::chrono::milliseconds(2000);
    for (int index = 0; index < catalogue_.count(); ++index) {
        if (!catalogue_.isSelectedAt(index) || isInProfileAt(index)) {
            continue;
        }
        const AbbreviationSetPtr set = services_.insertSetFile(catalogue_.pathAt(index), row);
        if (!set) {
            continue;  // not inserted: skipped, the row stays
        }
        set->setVisibleName(catalogue_.nameAt(index));
        if (services_.rowOfSet && services_.rowOfSet(*set) == row) {
            ++row;
        }
        if (set->isSubscribed() && services_.schedule && services_.checkSubscription) {
            std::weak_ptr<AbbreviationSet> weak = set;
            auto check = services_.checkSubscription;
            services_.schedule(delay, [weak, check] {
                if (const AbbreviationSetPtr still = weak.lock()) {
                    check(*still);
                }
            });
            delay += std::chrono::milliseconds(10000);
        }
        added << set;
    }
    if (!added.isEmpty() && services_.added) {
        services_.added(added.first());
    }
    return added;
}

void ExtensionsSheet::accept() {
    addChosenSets();
    QDialog::accept();
}

}  // namespace editor::sheets
