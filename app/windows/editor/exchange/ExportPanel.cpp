#include "windows/editor/exchange/ExportPanel.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardItemModel>

#include "exchange/SetExport.h"
#include "foundation/Logger.h"
#include "model/subscriptions/SubscriptionSchedule.h"

namespace editor {
namespace {

QString exportPanelText(const char* text) { return QCoreApplication::translate("ExportPanel", text); }

QStringList nameFilters(const QStringList& types) {
    QStringList filters;
    for (const QString& type : types) {
        filters.append(QStringLiteral("%1 (*.%1)").arg(type));
    }
    return filters;
}

void criticalAlert(const QString& message, const QString& informative) {
    QApplication::beep();
    QMessageBox box(QMessageBox::Critical, QString(), message, QMessageBox::Ok);
    box.setInformativeText(informative);
    box.exec();
}

}  // namespace

QString exportFailedMessage(const QString& setName) {
    return setName.isEmpty() ? exportPanelText("The set could not be exported.")
                             : exportPanelText("The set \"%1\" could not be exported.").arg(setName);
}

ExportPanel::IntervalItems ExportPanel::defaultIntervalItems() {
    return {{exportPanelText("every 15 minutes"), 900},
            {exportPanelText("every hour"), 3600},
            {exportPanelText("every 6 hours"), 21600},
            {exportPanelText("every day"), 86400},
            {exportPanelText("every week"), 604800}};
}

ExportPanel::ExportPanel(AbbreviationSetPtr set, QWidget* parent, Services services, IntervalItems intervals)
    : QObject(parent), set_(std::move(set)), services_(std::move(services)) {
    if (!services_.write) {
        services_.write = [](AbbreviationSet& target, const QString& path, bool withOptions, qint64 interval) {
            QString error;
            const bool written = exchange::exportSet(target, path, withOptions, interval, &error);
            if (!written) {
                Logger::logWithLevel(Logger::Error, "Cannot save set %@: %@", target.uuid(), error);
            }
            return written;
        };
    }
    if (!services_.showAlert) {
        services_.showAlert = criticalAlert;
    }
    dialog_ = new QFileDialog(parent);
    dialog_->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    dialog_->setFileMode(QFileDialog::AnyFile);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setNameFilters(nameFilters(exchange::exportTypesForTag(0)));
    dialog_->setDefaultSuffix(QStringLiteral("qmset"));

    auto* accessory = new QWidget(dialog_);
    accessory->setObjectName(QStringLiteral("exportAccessoryView"));
    auto* row = new QHBoxLayout(accessory);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(exportPanelText("Format:"), accessory));
    format_ = new QComboBox(accessory);
    format_->setObjectName(QStringLiteral("exportFormatPopUp"));
    format_->addItem(exportPanelText("Quillmate set"), 0);
    format_->addItem(exportPanelText("Text"), 1);
    format_->addItem(exportPanelText("CSV"), 2);
    format_->addItem(exportPanelText("Published set"), 3);
    row->addWidget(format_);
    withOptions_ = new QCheckBox(exportPanelText("With options"), accessory);
    withOptions_->setObjectName(QStringLiteral("exportWithOptionsCheckbox"));
    row->addWidget(withOptions_);
    extras_ = new QStackedWidget(accessory);
    extras_->setObjectName(QStringLiteral("exportExtrasTabView"));
    extras_->addWidget(new QWidget(extras_));
    auto* intervalPage = new QWidget(extras_);
    auto* intervalRow = new QHBoxLayout(intervalPage);
    intervalRow->setContentsMargins(0, 0, 0, 0);
    intervalRow->addWidget(new QLabel(exportPanelText("Check for updates:"), intervalPage));
    interval_ = new QComboBox(intervalPage);
    interval_->setObjectName(QStringLiteral("exportSubscriptionIntervalPopUp"));
    intervalRow->addWidget(interval_);
    extras_->addWidget(intervalPage);
    row->addWidget(extras_);
    row->addStretch();
    // The non-native dialog lays itself out in a grid: the accessory takes a
    // row of its own below the dialog's controls.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog_->layout())) {
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
    }

    // Page 0, the set format, the checkbox on and disabled.
    extras_->setCurrentIndex(0);
    format_->setCurrentIndex(0);
    withOptions_->setChecked(true);
    withOptions_->setEnabled(false);

    QList<int> tags;
    for (const auto& [title, seconds] : intervals) {
        interval_->addItem(title, seconds);
        tags.append(seconds);
    }
    const qint64 current = set_ ? SubscriptionState::subscriptionCheckIntervalSeconds(*set_) : 86400;
    const int best = exchange::closestIntervalTag(tags, current);
    for (int i = 0; i < interval_->count(); ++i) {
        const int tag = interval_->itemData(i).toInt();
        auto* model = qobject_cast<QStandardItemModel*>(interval_->model());
        if (model != nullptr && model->item(i) != nullptr) {
            // An item that is no interval is shown but cannot be chosen.
            model->item(i)->setEnabled(tag > 0);
        }
        if (tag == best) {
            interval_->setCurrentIndex(i);
        }
    }

    // The title says what is exported: the panel itself only offers a file.
    dialog_->setWindowTitle(set_ ? exportPanelText("Export the Set “%1”").arg(set_->visibleName())
                                 : exportPanelText("Export a Set"));
    if (set_) {
        // The name the set suggests, with the proposed type's extension.
        QString name = set_->suggestedFileName();
        if (!name.endsWith(QLatin1String(".qmset"))) {
            name += QStringLiteral(".qmset");
        }
        dialog_->selectFile(name);
    }
    connect(format_, &QComboBox::currentIndexChanged, this, [this] { formatChanged(); });
    connect(dialog_, &QFileDialog::finished, this, [this](int result) {
        const QStringList files = dialog_->selectedFiles();
        panelDidEnd(result == QDialog::Accepted ? 1 : 0, files.isEmpty() ? QString() : files.first());
    });
}

ExportPanel::~ExportPanel() {
    if (dialog_) {
        dialog_->deleteLater();
    }
}

QString ExportPanel::fileName() const {
    if (!dialog_) {
        return {};
    }
    if (auto* edit = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        return edit->text();
    }
    const QStringList files = dialog_->selectedFiles();
    return files.isEmpty() ? QString() : QFileInfo(files.first()).fileName();
}

void ExportPanel::open() {
    dialog_->open();
}

void ExportPanel::formatChanged() {
    const int tag = format_->currentData().toInt();
    const QStringList types = exchange::exportTypesForTag(tag);
    // The proposed type first alone, so that the name takes its extension,
    // then the whole list.
    const QString first = types.first();
    QString name = fileName();
    if (!name.isEmpty()) {
        const QString base = QFileInfo(name).completeBaseName();
        name = (base.isEmpty() ? name : base) + QLatin1Char('.') + first;
        dialog_->selectFile(name);
    }
    dialog_->setDefaultSuffix(first);
    dialog_->setNameFilters(nameFilters(types));
    dialog_->selectNameFilter(nameFilters(types).first());
    if (auto* edit = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); edit && !name.isEmpty()) {
        edit->setText(name);
    }
    if (exchange::exportTagOffersOptionsChoice(tag)) {
        if (!withOptions_->isEnabled()) {
            withOptions_->setChecked(false);
        }
        withOptions_->setEnabled(true);
    } else {
        withOptions_->setChecked(true);
        withOptions_->setEnabled(false);
    }
    extras_->setCurrentIndex(tag == 3 ? 1 : 0);
}

void ExportPanel::panelDidEnd(int returnCode, const QString& chosenPath) {
    if (returnCode == 1 && set_ && !chosenPath.isEmpty()) {
        Logger::logWithLevel(Logger::Info, "export path chosen (%@ characters)", chosenPath.size());
        const bool written = services_.write(*set_, chosenPath, withOptions_->isChecked(),
                                             interval_->currentData().toLongLong());
        if (!written) {
            Logger::logWithLevel(Logger::Error, "Cannot save set %@", set_->uuid());
            services_.showAlert(exportFailedMessage(set_->visibleName()), exportPanelText("The file could not be written."));
        }
    }
    Q_EMIT ended();
}

}  // namespace editor
