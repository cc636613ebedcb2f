#pragma once
// Draws the display forms of the rule table's abbreviation and expansion
// columns (EditorFormatters) in their colours and styles, and gives the
// formats each display kind stands for.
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

  private:
    Form form_;
    ContextProvider context_;
};

}  // namespace editor
