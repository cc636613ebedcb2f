#include "windows/editor/EditorDelegates.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QItemSelectionModel>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

#include "foundation/QMUtilities.h"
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

namespace {

// The mark shown for a space of an abbreviation: the rules' own mark where
// the table's font (or one it falls back to) has a glyph for it, else the
// open box, else the middle dot, which every font has.
QChar shownSpaceMark(const QFont& font) {
    static QHash<QString, QChar> chosen;
    const QString key = font.key();
    if (const auto found = chosen.constFind(key); found != chosen.cend()) {
        return *found;
    }
    const QFontMetrics metrics(font);
    QChar mark(0x00B7);
    for (const char32_t candidate : {char32_t(QMUtilities::visibleSpaceCharacter), char32_t(0x2423)}) {
        if (metrics.inFontUcs4(candidate)) {
            mark = QChar(char16_t(candidate));
            break;
        }
    }
    chosen.insert(key, mark);
    return mark;
}

// One line of a cell: line breaks and tabs become marks, one character for
// one, so that the ranges of the display form still fit.
void showOnOneLine(QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            text[i] = u' ';
        } else if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            text[i] = QChar(0x00B6);
        } else if (c == u'\t') {
            text[i] = QChar(0x21E5);
        }
    }
}

// The most characters a cell `width` pixels wide lays out.
qsizetype cellCharacterLimit(int width) {
    return std::max(width, 0) + 16;
}

// The format ranges cut at `end`.
QList<QTextLayout::FormatRange> rangesWithin(const QList<QTextLayout::FormatRange>& ranges, int end) {
    QList<QTextLayout::FormatRange> kept;
    for (QTextLayout::FormatRange r : ranges) {
        if (r.start < end) {
            r.length = std::min(r.length, end - r.start);
            kept.append(r);
        }
    }
    return kept;
}

}  // namespace

QString DisplayFormDelegate::layOutCell(const QStyleOptionViewItem& opt, const QModelIndex& index,
                                        QTextLayout& layout) const {
    DisplayText shown = displayFormFor(index);
    showOnOneLine(shown.text);
    if (form_ == Form::Abbreviation) {
        shown.text.replace(QChar(QMUtilities::visibleSpaceCharacter), shownSpaceMark(opt.font));
    }
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    QList<QTextLayout::FormatRange> ranges = formatRanges(shown);
    // Every glyph but a zero-width one takes a pixel at least: a text longer
    // than the cell is wide cannot show whole, and is cut before its layout
    // (which costs what it lays out: a rule of 20,000 characters held the
    // window for a visible moment at each paint).
    const bool cutBeforeLayout = shown.text.size() > cellCharacterLimit(textRect.width());
    if (cutBeforeLayout) {
        qsizetype keep = cellCharacterLimit(textRect.width());
        if (shown.text[keep - 1].isHighSurrogate()) {
            --keep;
        }
        shown.text.truncate(keep);
        ranges = rangesWithin(ranges, int(keep));
    }
    if (opt.state & QStyle::State_Selected) {
        // A selected row keeps its highlighted text colour.
        for (QTextLayout::FormatRange& r : ranges) {
            if (r.format.hasProperty(QTextFormat::ForegroundBrush) &&
                r.format.foreground().color().alpha() != 0) {
                r.format.setForeground(opt.palette.highlightedText());
            }
        }
    }
    // Laid out on one unbroken line with its formats (bold and spaced parts
    // are wider than plain text); what does not fit the cell ends in an
    // ellipsis.
    QTextOption oneLine;
    oneLine.setWrapMode(QTextOption::NoWrap);
    layout.setText(shown.text);
    layout.setFont(opt.font);
    layout.setTextOption(oneLine);
    layout.setFormats(ranges);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid() || (!cutBeforeLayout && line.naturalTextWidth() <= textRect.width())) {
        return shown.text;
    }
    const QString ellipsis(QChar(0x2026));
    const double room = std::max(0.0, textRect.width() - opt.fontMetrics.horizontalAdvance(ellipsis) - 1.0);
    const int cut = std::max(0, line.xToCursor(room, QTextLine::CursorOnCharacter));
    const QString text = shown.text.left(cut) + ellipsis;
    layout.clearLayout();
    layout.setText(text);
    layout.setFormats(rangesWithin(ranges, cut));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    return text;
}

QString DisplayFormDelegate::shownText(const QModelIndex& index, const QAbstractItemView& view) const {
    // The option as the view gives it for painting the cell.
    QStyleOptionViewItem opt;
    opt.initFrom(&view);
    opt.rect = view.visualRect(index);
    opt.widget = &view;
    opt.textElideMode = view.textElideMode();
    opt.showDecorationSelected = view.style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, &view);
    if (view.selectionModel() != nullptr && view.selectionModel()->isSelected(index)) {
        opt.state |= QStyle::State_Selected;
    }
    initStyleOption(&opt, index);
    opt.text.clear();
    QTextLayout layout;
    return layOutCell(opt, index, layout);
}

void DisplayFormDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    QTextLayout layout;
    layOutCell(opt, index, layout);
    if (layout.lineCount() == 0 || !layout.lineAt(0).isValid()) {
        return;
    }
    const QTextLine line = layout.lineAt(0);
    const bool selected = opt.state & QStyle::State_Selected;
    painter->save();
    painter->setClipRect(textRect);
    painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText)
                             : opt.palette.color(QPalette::Text));
    const double y = textRect.top() + (textRect.height() - line.height()) / 2.0;
    layout.draw(painter, QPointF(textRect.left(), y));
    painter->restore();
}

}  // namespace editor
