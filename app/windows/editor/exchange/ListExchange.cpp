#include "windows/editor/exchange/ListExchange.h"

#include <QApplication>
#include <QMessageBox>

#include "model/setlist/SetStorage.h"
#include "windows/editor/ListController.h"

namespace editor {
namespace {

void criticalAlert(QWidget* parent, const QString& message, const QString& informative) {
    QApplication::beep();
    QMessageBox box(QMessageBox::Critical, QString(), message, QMessageBox::Ok, parent);
    box.setInformativeText(informative);
    box.exec();
}

}  // namespace

ListExchange::ListExchange(ListController& controller, SetStorage& storage, exchange::SetListImportServices services)
    : QObject(&controller), controller_(controller), storage_(storage) {
    if (!services.showAlert) {
        services.showAlert = [this](const QString& message, const QString& informative) {
            criticalAlert(controller_.window(), message, informative);
        };
    }
    if (!services.reloadAndSelect) {
        services.reloadAndSelect = [this](AbbreviationSet* set) {
            SetEditorTables& tables = controller_.tables();
            tables.reloadSetsSelecting(set);
            if (tables.selectedSet() == set && set != nullptr) {
                controller_.updateDetails();
            }
        };
    }
    import_ = std::make_unique<exchange::SetListImport>(storage_, std::move(services));
    runner_ = std::make_unique<exchange::ImportRunner>(*import_);
}

ListExchange::~ListExchange() = default;

qsizetype ListExchange::rowAfterSelection() const {
    const int selected = controller_.tables().rowOfSelectedSet();
    return selected >= 0 ? selected + 1 : 9999;
}

bool ListExchange::importSetFile(const QString& path) {
    const bool imported = import_->importSetFiles({path}, rowAfterSelection(), false) > 0;
    if (imported) {
        controller_.open();
    }
    return imported;
}

exchange::QMImportOutcome ListExchange::importFiles(const QStringList& paths) {
    return import_->importFiles(paths, rowAfterSelection());
}

bool ListExchange::startImport(const QStringList& paths, exchange::ImportRunner::Progress progress,
                               exchange::ImportRunner::Finished finished) {
    return runner_->start(paths, rowAfterSelection(), std::move(progress), std::move(finished));
}

ExportPanel* ListExchange::exportSelectedSet(ExportPanel::Services services) {
    AbbreviationSet* selected = controller_.tables().selectedSet();
    const AbbreviationSetPtr set = selected != nullptr ? storage_.sharedSet(selected) : nullptr;
    if (!set || exportPanel_) {
        return exportPanel_;
    }
    if (controller_.window() != nullptr) {
        controller_.window()->raise();
    }
    exportPanel_ = new ExportPanel(set, controller_.window(), std::move(services));
    connect(exportPanel_, &ExportPanel::ended, this, [this] {
        if (exportPanel_) {
            exportPanel_->deleteLater();
        }
        exportPanel_ = nullptr;
    });
    exportPanel_->open();
    return exportPanel_;
}

}  // namespace editor

namespace editor {

ExportPanel* ListExchange::exportSelectedSetAs(int formatTag, ExportPanel::Services services) {
    ExportPanel* panel = exportSelectedSet(std::move(services));
    if (panel != nullptr) {
        const int index = panel->formatPopUp()->findData(formatTag);
        if (index >= 0) {
            panel->formatPopUp()->setCurrentIndex(index);
        }
    }
    return panel;
}

QAction* ListExchange::exportAction() {
    if (!exportAction_) {
        exportAction_ = new QAction(QCoreApplication::translate("ListExchange", "Export Set…"), this);
        connect(exportAction_, &QAction::triggered, this, [this] { exportSelectedSet(); });
    }
    return exportAction_;
}

QAction* ListExchange::saveAsAction() {
    if (!saveAsAction_) {
        saveAsAction_ = new QAction(QCoreApplication::translate("ListExchange", "Save As…"), this);
        saveAsAction_->setShortcut(QKeySequence::SaveAs);
        connect(saveAsAction_, &QAction::triggered, this, [this] { exportSelectedSet(); });
    }
    return saveAsAction_;
}

}  // namespace editor
