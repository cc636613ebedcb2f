#pragma once
// What the set editor's table models ask about dragging and dropping; the
// editing support answers it (the models themselves know no rules of it).
#include <QModelIndexList>
#include <QStringList>

class QAbstractItemModel;
class QMimeData;

namespace editor::editing {

class TableDragDrop {
  public:
    virtual ~TableDragDrop() = default;
    virtual QStringList mimeTypes(const QAbstractItemModel& model) const = 0;
    virtual QMimeData* mimeData(const QAbstractItemModel& model, const QModelIndexList& indexes) = 0;
    // row and parent as Qt passes them: a valid parent is a drop on that
    // row; otherwise a drop above row (-1: after the last row).
    virtual bool canDropMimeData(const QAbstractItemModel& model, const QMimeData* data,
                                 Qt::DropAction action, int row, const QModelIndex& parent) = 0;
    virtual bool dropMimeData(const QAbstractItemModel& model, const QMimeData* data,
                              Qt::DropAction action, int row, const QModelIndex& parent) = 0;
};

}  // namespace editor::editing
