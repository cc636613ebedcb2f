#include "windows/editor/EditorDelegates.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include "foundation/ui/DynamicColor.h"
#include "model/Abbreviation.h"
#include "windows/editor/EditorTables.h"
#include "windows/editor/ExpansionTextView.h"

namespace editor {

QTextCharFormat formatForKind(DisplayKind kind, const QTextCharFormat& base) {
    QTextCharFormat format = base;
    switch (kind) {
    case DisplayKind::PrefixSuffix:
    case DisplayKind::Modifier:
        format.setForeground(QMColor::petrolColor().effectiveColor());
        break;
    case DisplayKind::Placeholder:
        format.setForeground(QMColor::petrolColor().effectiveColor());
        format.setFontWeight(QFont::Bold);
        format.setFontItalic(true);
        break;
    case DisplayKind::Strike:
        format.setFontStrikeOut(true);
        break;
    case DisplayKind::Marker:
        format.setForeground(QColor(Qt::gray));
        break;
    case DisplayKind::Comment:
        format.merge(CommentEditor::commentAttributes());
        break;
    case DisplayKind::Picture:
        format.setFontItalic(true);
        format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        format.setFontLetterSpacing(0.2);
        break;
    case DisplayKind::Transparent:
        format.setForeground(QColor(0, 0, 0, 0));
        break;
    }
    return format;
}

QList<QTextLayout::FormatRange> formatRanges(const DisplayText& shown) {
    QList<QTextLayout::FormatRange> ranges;
    for (const DisplayRange& range : shown.ranges) {
        QTextLayout::FormatRange r;
        r.start = static_cast<int>(range.start);
        r.length = static_cast<int>(range.length);
        r.format = formatForKind(range.kind);
        ranges.append(r);
    }
    return ranges;
}

DisplayFormDelegate::DisplayFormDelegate(Form form, ContextProvider context, QObject* parent)
    : QStyledItemDelegate(parent), form_(form), context_(std::move(context)) {}

DisplayText DisplayFormDelegate::displayFormFor(const QModelIndex& index) const {
    const QString value = index.data(Qt::DisplayRole).toString();
    const auto* rule = static_cast<const Abbreviation*>(
        index.data(RuleTableModel::RuleRole).value<void*>());
    const bool strike = rule && rule->isStrikeThrough();
    if (form_ == Form::Abbreviation) {
        AbbreviationContext context = context_ ? context_() : AbbreviationContext{};
        context.strikethrough = strike;
        return abbreviationDisplayForm(value, context);
    }
    ExpansionContext context;
    context.hasComment = rule && rule->comment().has_value();
    context.strikethrough = strike;
    QString shown = value;
    if (rule && !context.hasComment && rule->expansionType() == Abbreviation::PictureType) {
        shown = QStringLiteral("Picture") + QChar(0x0001);
    }
    return expansionDisplayForm(shown, context);
}

void DisplayFormDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const DisplayText shown = displayFormFor(index);
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const QString elided = opt.fontMetrics.elidedText(shown.text, Qt::ElideRight, textRect.width());
    QTextLayout layout(elided, opt.font);
    QList<QTextLayout::FormatRange> ranges = formatRanges(shown);
    const bool selected = opt.state & QStyle::State_Selected;
    if (selected) {
        // A selected row keeps its highlighted text colour.
        for (QTextLayout::FormatRange& r : ranges) {
            if (r.format.hasProperty(QTextFormat::ForegroundBrush) &&
                r.format.foreground().color().alpha() != 0) {
                r.format.setForeground(opt.palette.highlightedText());
            }
        }
    }
    layout.setFormats(ranges);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(textRect.width());
    layout.endLayout();
    painter->save();
    painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText)
                             : opt.palette.color(QPalette::Text));
    const double y = textRect.top() + (textRect.height() - line.height()) / 2.0;
    layout.draw(painter, QPointF(textRect.left(), y));
    painter->restore();
}

}  // namespace editor
