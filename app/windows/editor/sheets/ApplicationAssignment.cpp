#include "windows/editor/sheets/ApplicationAssignment.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/Logger.h"
#include "foundation/QMDesktopEntryReader.h"

namespace editor::sheets {

AssignmentModel::AssignmentModel(QList<Set> sets, const Dictionary& stored) : sets_(std::move(sets)) {
    QSet<QString> known;
    for (const Set& set : sets_) {
        known.insert(set.uniqueID);
    }
    auto activeFor = [&](const QString& name) {
        QStringList ids;
        if (stored.contains(name)) {
            ids = stored.value(name);
        } else if (stored.contains(kOthers)) {
            ids = stored.value(kOthers);
        } else {
            return known;
        }
        QSet<QString> active;
        for (const QString& id : ids) {
            if (known.contains(id)) {
                active.insert(id);
            }
        }
        return active;
    };
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (it.key() != kOthers && !it.key().isEmpty()) {
            entries_.append(Entry{it.key(), activeFor(it.key())});
        }
    }
    entries_.append(Entry{kOthers, activeFor(kOthers)});
    sort();
}

void AssignmentModel::sort() {
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        if ((a.name == kOthers) != (b.name == kOthers)) {
            return b.name == kOthers;
        }
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
}

int AssignmentModel::rowCount() const {
    return entries_.size() == 1 ? 1 : int(entries_.size()) + 1;
}

bool AssignmentModel::isSeparatorRow(int row) const {
    return entries_.size() > 1 && row == int(entries_.size()) - 1;
}

int AssignmentModel::entryForRow(int row) const {
    const int n = int(entries_.size());
    if (row < 0 || row >= rowCount() || isSeparatorRow(row)) {
        return -1;
    }
    if (n > 1 && row == n) {
        return n - 1;
    }
    return row;
}

int AssignmentModel::rowForEntry(int entry) const {
    const int n = int(entries_.size());
    if (entry < 0 || entry >= n) {
        return -1;
    }
    return (n > 1 && entry == n - 1) ? n : entry;
}

QString AssignmentModel::rowTitle(int row) const {
    const int entry = entryForRow(row);
    if (entry < 0) {
        return QString();
    }
    const QString& name = entries_[entry].name;
    if (name == kOthers) {
        return entries_.size() == 1 ? QStringLiteral("All applications")
                                    : QStringLiteral("All other applications");
    }
    return QFileInfo(name).completeBaseName().isEmpty() ? name : QFileInfo(name).completeBaseName();
}

bool AssignmentModel::contains(const QString& name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&name](const Entry& entry) { return entry.name == name; });
}

int AssignmentModel::addApplication(const QString& name) {
    if (name.isEmpty() || name == kOthers || contains(name)) {
        return -1;
    }
    entries_.append(Entry{name, entries_.last().active});
    sort();
    for (int entry = 0; entry < entries_.size(); ++entry) {
        if (entries_[entry].name == name) {
            return rowForEntry(entry);
        }
    }
    return -1;
}

bool AssignmentModel::removeRow(int row) {
    const int entry = entryForRow(row);
    if (entry < 0 || entries_[entry].name == kOthers) {
        return false;
    }
    entries_.removeAt(entry);
    return true;
}

void AssignmentModel::setActive(int entry, const QString& uniqueID, bool active) {
    if (entry < 0 || entry >= entries_.size()) {
        return;
    }
    if (active) {
        entries_[entry].active.insert(uniqueID);
    } else {
        entries_[entry].active.remove(uniqueID);
    }
}

void AssignmentModel::setAllActive(int entry, bool active) {
    if (entry < 0 || entry >= entries_.size()) {
        return;
    }
    entries_[entry].active.clear();
    if (active) {
        for (const Set& set : sets_) {
            entries_[entry].active.insert(set.uniqueID);
        }
    }
}

AssignmentModel::Dictionary AssignmentModel::dictionary() const {
    Dictionary dictionary;
    for (const Entry& entry : entries_) {
        QStringList ids;
        for (const Set& set : sets_) {  // in list order
            if (entry.active.contains(set.uniqueID)) {
                ids << set.uniqueID;
            }
        }
        dictionary.insert(entry.name, ids);
    }
    return dictionary;
}

QString applicationNameForPath(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return QString();
    }
    if (info.suffix() == QLatin1String("desktop") && info.isFile()) {
        const std::optional<QMDesktopEntryReader::Entry> entry = QMDesktopEntryReader::read(path);
        if (!entry || entry->type != QLatin1String("Application")) {
            return QString();
        }
        // The program is the first word of the Exec line, possibly run
        // through env with settings in front of it.
        QStringList words = entry->exec;
        if (!words.isEmpty() && QFileInfo(words.first()).fileName() == QLatin1String("env")) {
            words.removeFirst();
            while (!words.isEmpty() && (words.first().startsWith(u'-') || words.first().contains(u'='))) {
                words.removeFirst();
            }
        }
        if (words.isEmpty()) {
            return QString();
        }
        return QFileInfo(words.first()).fileName();
    }
    if (info.isFile() && info.isExecutable()) {
        return info.fileName();
    }
    return QString();
}

ApplicationAssignmentSheet::ApplicationAssignmentSheet(AssignmentModel model, Services services,
                                                       QWidget* parent)
    : QDialog(parent), model_(std::move(model)), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Sets per Application"));
    auto* layout = new QVBoxLayout(this);
    auto* lists = new QHBoxLayout();
    layout->addLayout(lists);
    applications_ = new QListWidget(this);
    applications_->setObjectName(QStringLiteral("applicationList"));
    applications_->setAcceptDrops(true);
    applications_->viewport()->setAcceptDrops(true);
    applications_->viewport()->installEventFilter(this);
    sets_ = new QListWidget(this);
    sets_->setObjectName(QStringLiteral("setList"));
    sets_->setSelectionMode(QAbstractItemView::NoSelection);
    sets_->setFocusPolicy(Qt::NoFocus);
    lists->addWidget(applications_);
    lists->addWidget(sets_);
    auto* row = new QHBoxLayout();
    add_ = new QToolButton(this);
    add_->setObjectName(QStringLiteral("addApplicationButton"));
    add_->setText(QStringLiteral("+"));
    add_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(add_);
    add_->setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        // One item per application however many windows or processes it
        // has, titled with the name its row will show once added.
        for (const QString& name : runningApplicationNames()) {
            QAction* action = menu->addAction(name);
            action->setEnabled(!model_.contains(name));
            connect(action, &QAction::triggered, this, [this, name] { addApplication(name); });
        }
    });
    auto* remove = new QPushButton(QStringLiteral("−"), this);
    auto* all = new QPushButton(QStringLiteral("All Sets"), this);
    auto* none = new QPushButton(QStringLiteral("No Sets"), this);
    row->addWidget(add_);
    row->addWidget(remove);
    row->addStretch();
    row->addWidget(all);
    row->addWidget(none);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(remove, &QPushButton::clicked, this, &ApplicationAssignmentSheet::removeSelected);
    for (const auto& [button, active] : {std::pair{all, true}, std::pair{none, false}}) {
        connect(button, &QPushButton::clicked, this, [this, active] {
            const int entry = selectedEntry();
            if (entry < 0) {
                beep();
                return;
            }
            model_.setAllActive(entry, active);
            reloadSets();
        });
    }
    connect(applications_, &QListWidget::currentRowChanged, this, [this] { reloadSets(); });
    connect(sets_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (reloading_) {
            return;
        }
        const int entry = selectedEntry();
        if (entry < 0) {
            beep();
            reloadSets();
            return;
        }
        model_.setActive(entry, item->data(Qt::UserRole).toString(),
                         item->checkState() == Qt::Checked);
    });
    reloadApplications();
    selectEntry(0);
}

void ApplicationAssignmentSheet::beep() {
    if (services_.beep) {
        services_.beep();
    } else {
        QApplication::beep();
    }
}

void ApplicationAssignmentSheet::reloadApplications() {
    applications_->clear();
    for (int row = 0; row < model_.rowCount(); ++row) {
        auto* item = new QListWidgetItem(model_.rowTitle(row), applications_);
        if (model_.isSeparatorRow(row)) {
            item->setFlags(Qt::NoItemFlags);
            item->setSizeHint(QSize(0, 6));
        }
    }
}

void ApplicationAssignmentSheet::reloadSets() {
    reloading_ = true;
    sets_->clear();
    const int entry = selectedEntry();
    for (const AssignmentModel::Set& set : model_.sets()) {
        auto* item = new QListWidgetItem(set.name, sets_);
        item->setData(Qt::UserRole, set.uniqueID);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        const bool active = entry >= 0 && model_.entries()[entry].active.contains(set.uniqueID);
        item->setCheckState(active ? Qt::Checked : Qt::Unchecked);
    }
    reloading_ = false;
}

int ApplicationAssignmentSheet::selectedEntry() const {
    return model_.entryForRow(applications_->currentRow());
}

void ApplicationAssignmentSheet::selectEntry(int entry) {
    applications_->setCurrentRow(model_.rowForEntry(entry));
    reloadSets();
}

QStringList ApplicationAssignmentSheet::runningApplicationNames() const {
    QStringList names;
    const QList<RunningApplication> running =
        services_.runningApplications ? services_.runningApplications() : QList<RunningApplication>{};
    for (const RunningApplication& application : running) {
        if (!application.name.isEmpty() && !names.contains(application.name)) {
            names << application.name;
        }
    }
    return names;
}

QStringList ApplicationAssignmentSheet::offeredApplications() const {
    QStringList offered;
    for (const QString& name : runningApplicationNames()) {
        if (!model_.contains(name)) {
            offered << name;
        }
    }
    return offered;
}

bool ApplicationAssignmentSheet::addApplication(const QString& name) {
    const int row = model_.addApplication(name);
    if (row < 0) {
        return false;
    }
    reloadApplications();
    applications_->setCurrentRow(row);
    reloadSets();
    return true;
}

bool ApplicationAssignmentSheet::dropPaths(const QStringList& paths) {
    QString first;
    for (const QString& path : paths) {
        const QString name = applicationNameForPath(path);
        if (name.isEmpty()) {
            beep();
            continue;
        }
        if (model_.addApplication(name) >= 0 &&
            (first.isEmpty() || name.compare(first, Qt::CaseInsensitive) < 0)) {
            first = name;
        }
    }
    if (first.isEmpty()) {
        return false;
    }
    reloadApplications();
    for (int entry = 0; entry < model_.entries().size(); ++entry) {
        if (model_.entries()[entry].name == first) {
            selectEntry(entry);
        }
    }
    return true;
}

void ApplicationAssignmentSheet::removeSelected() {
    const int row = applications_->currentRow();
    if (!model_.removeRow(row)) {
        beep();
        return;
    }
    reloadApplications();
    applications_->setCurrentRow(qMax(0, row - 1));
    reloadSets();
}

bool ApplicationAssignmentSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == applications_->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasUrls()) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList paths;
            for (const QUrl& url : drop->mimeData()->urls()) {
                if (url.isLocalFile()) {
                    paths << url.toLocalFile();
                }
            }
            if (dropPaths(paths)) {
                drop->acceptProposedAction();
            } else {
                drop->ignore();
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ApplicationAssignmentSheet::accept() {
    if (services_.save) {
        services_.save(model_.dictionary());
    }
    QDialog::accept();
}

}  // namespace editor::sheets
