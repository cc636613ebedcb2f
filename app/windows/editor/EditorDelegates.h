#pragma once
// Draws the display forms of the rule table's abbreviation and expansion
// columns (EditorFormatters) in their colours and styles, and gives the
// formats each display kind stands for.
#include <QAbstractItemView>
#include <QStyledItemDelegate>
#include <QTextCharFormat>
#include <QTextLayout>
#include <functional>

#include "windows/editor/EditorFormatters.h"

class Abbreviation;

namespace editor {

// The character format of a display kind, added over `base`.
QTextCharFormat formatForKind(DisplayKind kind, const QTextCharFormat& base = {});
// The display text as a layout's format ranges.
QList<QTextLayout::FormatRange> formatRanges(const DisplayText& shown);

class DisplayFormDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    enum class Form { Abbreviation, Expansion };
    // The abbreviation context of the list window's selected set.
    using ContextProvider = std::function<AbbreviationContext()>;

    DisplayFormDelegate(Form form, ContextProvider context, QObject* parent = nullptr);
    // The display form of a cell (the rule comes from RuleTableModel::RuleRole).
    DisplayText displayFormFor(const QModelIndex& index) const;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The cell's text as `view` draws it now: on one line, ending in an
    // ellipsis where it does not fit the column.
    QString shownText(const QModelIndex& index, const QAbstractItemView& view) const;

  private:
    // Lays the cell's display form out in `layout` on one line, cut short
    // with an ellipsis where it does not fit; the text laid out.
    QString layOutCell(const QStyleOptionViewItem& option, const QModelIndex& index, QTextLayout& layout) const;

    Form form_;
    ContextProvider context_;
};

}  // namespace editor
