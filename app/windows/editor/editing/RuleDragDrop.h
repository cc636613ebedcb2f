#pragma once
// Dragging in the set editor: sets are reordered in the set table, rules are
// moved (copied with Alt, or always from a subscribed set) by dropping them
// on another set, the rules of a regular-expression set are reordered in the
// rule table, and set files dropped on the set table are imported. Rule and
// set drags carry private types that only this running program reads.
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

#include "windows/editor/editing/TableDragDrop.h"

class SetStorage;

namespace editor {
class SetEditorTables;
}

namespace editor::editing {

inline const QString ruleMimeType =
    QStringLiteral("application/x-quillmate-abbreviation-pboardtype");
inline const QString setMimeType = QStringLiteral("application/x-quillmate-set-pboardtype");

enum class DropOperation { None, Copy, Move };

// A drop on a row, or above it (before it; the row count: after the last).
struct DropTarget {
    int row = 0;
    bool on = false;
    bool operator==(const DropTarget&) const = default;
};

struct DropDecision {
    DropOperation operation = DropOperation::None;
    DropTarget target;  // possibly moved from the proposed one
    bool operator==(const DropDecision&) const = default;
};

struct SetRowFacts {
    bool header = false;
    bool regex = false;  // the regular-expression header counts as one
    bool restricted = false;
};

// A set dragged from row `dragged` over the set table.
DropDecision validateSetDrop(const QList<SetRowFacts>& rows, int dragged, DropTarget proposed);
// Rules of the selected set over the set table.
DropDecision validateRuleDropOnSets(const QList<SetRowFacts>& rows, int selectedRow,
                                    DropTarget proposed, bool altHeld);
// Rules over their own table: only reordering a regular-expression set,
// never while it is filtered or restricted.
DropDecision validateRuleReorder(bool regexSet, bool filtered, bool restricted, DropTarget proposed,
                                 int firstDragged, int lastDragged);
// Files over the set table: only above a row, and only importable ones.
DropDecision validateFileDrop(DropTarget proposed, int importableFiles);

class RuleDragDrop : public QObject, public TableDragDrop {
    Q_OBJECT
  public:
    RuleDragDrop(SetEditorTables& tables, SetStorage* storage, QObject* parent = nullptr);

    void setModifiersSource(std::function<Qt::KeyboardModifiers()> source) {
        modifiers_ = std::move(source);
    }
    // The importer of dropped set files (the import dispatch): the paths and
    // the row to insert before; its answer is the drop's. While none is set,
    // file drops are refused with a message.
    using FileDropImporter = std::function<bool(const QStringList& paths, int row)>;
    void setFileDropImporter(FileDropImporter importer) { importer_ = std::move(importer); }
    // How many of the files can be imported (the import dispatch answers;
    // by default files ending in ".qmset").
    void setImportableFileCount(std::function<int(const QStringList&)> count) {
        importableCount_ = std::move(count);
    }
    // A refusal the user should read (a dropped file with no importer).
    void setMessageShower(std::function<void(const QString&)> show) { showMessage_ = std::move(show); }

    QStringList mimeTypes(const QAbstractItemModel& model) const override;
    QMimeData* mimeData(const QAbstractItemModel& model, const QModelIndexList& indexes) override;
    bool canDropMimeData(const QAbstractItemModel& model, const QMimeData* data, Qt::DropAction action,
                         int row, const QModelIndex& parent) override;
    bool dropMimeData(const QAbstractItemModel& model, const QMimeData* data, Qt::DropAction action,
                      int row, const QModelIndex& parent) override;

    const QList<int>& draggedRows() const { return draggedRows_; }

  protected:
    // A drag in the rule table that starts right of the second column on a
    // row that is not selected does not start: the press only selects.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class Kind { None, Set, Rule, Files };
    Kind kindOf(const QMimeData* data) const;
    DropDecision decide(const QAbstractItemModel& model, const QMimeData* data, int row,
                        const QModelIndex& parent) const;
    QList<SetRowFacts> setRowFacts() const;
    bool altHeld() const;

    SetEditorTables& tables_;
    SetStorage* storage_ = nullptr;
    std::function<Qt::KeyboardModifiers()> modifiers_;
    FileDropImporter importer_;
    std::function<int(const QStringList&)> importableCount_;
    std::function<void(const QString&)> showMessage_;
    QList<int> draggedRows_;
    const QAbstractItemModel* draggingSource_ = nullptr;
};

}  // namespace editor::editing
