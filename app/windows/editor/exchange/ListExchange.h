#pragma once
// The list window's side of set exchange: imports of dropped, opened and
// picked files into the set list at the selected row, the import run the
// import sheet calls, URLs of the own scheme, and the export panel of the
// selected set (also "Save As" in another format). The reading and placing
// is exchange::SetListImport's; this joins it to the window's selection,
// its alerts and its panels.
#include <QAction>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "exchange/ImportOutcome.h"
#include "exchange/ImportRunner.h"
#include "exchange/SetListImport.h"
#include "windows/editor/exchange/ExportPanel.h"

class SetStorage;

namespace editor {

class ListController;

class ListExchange : public QObject {
    Q_OBJECT
  public:
    // Services left empty: the window's own (alerts as critical message
    // boxes, selection in the set table).
    ListExchange(ListController& controller, SetStorage& storage, exchange::SetListImportServices services = {});
    ~ListExchange() override;

    exchange::SetListImport& importer() { return *import_; }

    bool canImportFile(const QString& path) const { return import_->canImportFile(path); }
    qsizetype importableFileCount(const QStringList& paths) const { return import_->importableFileCount(paths); }
    AbbreviationSetPtr importSingleFile(const QString& path, qsizetype row, bool deleteOriginal) {
        return import_->importSingleFile(path, row, deleteOriginal);
    }
    // A drop on the set table.
    int importSetFiles(const QStringList& paths, qsizetype row, bool deleteOriginals) {
        return import_->importSetFiles(paths, row, deleteOriginals);
    }
    // A document opened with the application: after the selected set, then
    // the window opens.
    bool importSetFile(const QString& path);
    // The handler of the import sheet: after the selected set, or at the end.
    exchange::QMImportOutcome importFiles(const QStringList& paths);
    // The same run reading on a thread of its own (the window stays
    // responsive); false while another run goes on.
    bool startImport(const QStringList& paths, exchange::ImportRunner::Progress progress,
                     exchange::ImportRunner::Finished finished);
    void cancelImport() { runner_->cancel(); }
    bool isImporting() const { return runner_->isRunning(); }
    void importFromURL(const QString& url) { import_->importFromURL(url); }

    // "Export Set…" and "Save As": the panel for the selected set (none
    // when no set is selected).
    ExportPanel* exportSelectedSet(ExportPanel::Services services = {});
    // "Save As" a given format: the same panel with the format chosen (0 set
    // bundle, 1 text, 2 CSV, 3 published set).
    ExportPanel* exportSelectedSetAs(int formatTag, ExportPanel::Services services = {});
    // The menu actions the window's menus take: "Export Set…" and "Save As…".
    QAction* exportAction();
    QAction* saveAsAction();
    ExportPanel* exportPanel() const { return exportPanel_; }
    bool openOrSaveSheetOpen() const { return exportPanel_ != nullptr; }

  private:
    qsizetype rowAfterSelection() const;

    ListController& controller_;
    SetStorage& storage_;
    std::unique_ptr<exchange::SetListImport> import_;
    std::unique_ptr<exchange::ImportRunner> runner_;
    QPointer<ExportPanel> exportPanel_;
    QPointer<QAction> exportAction_;
    QPointer<QAction> saveAsAction_;
};

}  // namespace editor
