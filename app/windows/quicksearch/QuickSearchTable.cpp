#include "windows/quicksearch/QuickSearchTable.h"

#include "foundation/QMUtilities.h"
#include "model/AbbreviationSet.h"
#include "windows/editor/EditorDelegates.h"
#include "windows/editor/EditorFormatters.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace quicksearch {

namespace table {

int tableRowHeight(int paletteMatches) { return paletteMatches > 0 ? paletteRowHeight : rowHeight; }

int heightOfRow(const QuickSearchMatch &match, int paletteMatches) {
    return std::max(tableRowHeight(paletteMatches), int(std::ceil(match.pictureHeight())));
}

int tableHeight(const QList<QuickSearchMatch> &matches, int paletteMatches) {
    int height = int(matches.size() + 1) * intercellSpacing + extraHeight;
    for (const QuickSearchMatch &match : matches)
        height += heightOfRow(match, paletteMatches);
    return height;
}

QString markerForRelevance(double relevance) {
    if (relevance >= 100000)
        return QString(calculationMarker);
    if (relevance > 10000)
        return QString(recentMarker);
    return {};
}

QString matchesLine(qsizetype total, bool searchTextEmpty) {
    if (total < 1)
        return searchTextEmpty ? QString() : QApplication::translate("QuickSearchController", "no match");
    if (total == 1)
        return QApplication::translate("QuickSearchController", "1 match");
    return QApplication::translate("QuickSearchController", "%1 matches").arg(total);
}

QRect tableFrame(int fieldBottom, int x, int width, int height, int windowHeight) {
    const int top = fieldBottom + gapBelowField;
    int shown = height;
    if (top + shown > windowHeight - lowestBottom)
        shown = std::max(0, windowHeight - lowestBottom - top);
    return QRect(x, top, width, shown);
}

int leftColumnWidth(const QList<QuickSearchMatch> &matches, int paletteMatches, int fixedWidth,
                    const std::function<double(const QString &)> &measure) {
    double width = 0;
    if (matches.isEmpty()) {
        width = 0;
    } else if (paletteMatches > 0) {
        width = paletteLeftWidth;
    } else if (fixedWidth >= leftMinimumWidth) {
        width = fixedWidth;
    } else {
        double largest = 0;
        qsizetype lastLength = 0;
        for (const QuickSearchMatch &match : matches) {
            const QString text = match.abbreviation()->quickSearchLeftColumn();
            if (fixedWidth != 1 && text.size() < lastLength)
                continue;
            lastLength = text.size();
            largest = std::max(largest, measure(text));
            if (largest >= measuringStopsAt)
                break;
        }
        width = std::max<double>(leftMinimumWidth, largest);
    }
    return std::max(leftMinimumWidth, std::min(leftMaximumWidth, int(std::ceil(width)) + leftExtraWidth));
}

bool needsTooltip(const QString &text, double drawnWidth, double cellWidth) {
    return text.contains(QLatin1Char('\n')) || drawnWidth > cellWidth;
}

QString paletteRightColumn(const QString &name, char32_t code) {
    QString text = name;
    text.replace(QChar(0x02FD), QLatin1Char(' '));
    return text + QString::asprintf(" (U+%04X, #%u)", unsigned(code), unsigned(code));
}

} // namespace table

namespace {

const GeneratedRule *generatedRule(const Abbreviation *rule) { return dynamic_cast<const GeneratedRule *>(rule); }

editor::DisplayText shownText(const QModelIndex &index) {
    const auto *rule = static_cast<const Abbreviation *>(index.data(QuickSearchTableModel::RuleRole).value<void *>());
    const QString value = index.data(Qt::DisplayRole).toString();
    if (!rule)
        return {value, {}};
    if (index.column() == QuickSearchTableModel::LeftColumn) {
        editor::AbbreviationContext context;
        if (const AbbreviationSet *set = rule->containingSet()) {
            context.prefix = QMUtilities::stringWithVisibleSpaces(set->prefixString());
            context.suffix = QMUtilities::stringWithVisibleSpaces(set->suffixString());
        }
        context.strikethrough = rule->isStrikeThrough();
        return editor::abbreviationDisplayForm(value, context);
    }
    if (index.column() == QuickSearchTableModel::RightColumn && !generatedRule(rule)) {
        editor::ExpansionContext context;
        context.hasComment = rule->comment().has_value();
        context.strikethrough = rule->isStrikeThrough();
        return editor::expansionDisplayForm(value, context);
    }
    return {value, {}};
}

} // namespace

QuickSearchTableModel::QuickSearchTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void QuickSearchTableModel::setResults(QList<QuickSearchMatch> matches, int paletteMatches) {
    beginResetModel();
    matches_ = std::move(matches);
    paletteMatches_ = paletteMatches;
    endResetModel();
}

int QuickSearchTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(matches_.size());
}

int QuickSearchTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

Qt::ItemFlags QuickSearchTableModel::flags(const QModelIndex &index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant QuickSearchTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= matches_.size())
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    const QuickSearchMatch &match = matches_[index.row()];
    const Abbreviation &rule = *match.abbreviation();
    const GeneratedRule *generated = generatedRule(&rule);
    const bool palette = paletteMatches_ > 0;
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == MarkerColumn)
            return table::markerForRelevance(match.relevance());
        if (index.column() == LeftColumn)
            return rule.quickSearchLeftColumn();
        if (generated && generated->isPaletteCharacter())
            return table::paletteRightColumn(rule.quickSearchRightColumn(), generated->character);
        if (palette) {
            QString text = rule.quickSearchRightColumn();
            return text.replace(QChar(0x02FD), QLatin1Char(' '));
        }
        return rule.quickSearchRightColumn();
    case Qt::FontRole:
        if (palette && index.column() != RightColumn) {
            QFont font = QApplication::font();
            font.setPixelSize(table::paletteFontSize);
            return font;
        }
        return {};
    case Qt::DecorationRole:
        if (index.column() == RightColumn && match.pictureHeight() > 0) {
            if (const std::optional<QImage> picture = rule.picture()) {
                const QSizeF size = QuickSearchMatch::scaledPictureSize(picture);
                return picture->scaled(size.toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            }
        }
        return {};
    case RuleRole:
        return QVariant::fromValue(static_cast<void *>(const_cast<Abbreviation *>(&rule)));
    default:
        return {};
    }
}

void QuickSearchDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (index.column() == QuickSearchTableModel::MarkerColumn || !opt.icon.isNull() ||
        index.data(Qt::DecorationRole).isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const editor::DisplayText shown = shownText(index);
    opt.text.clear();
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    QString line = shown.text;
    line.replace(QLatin1Char('\n'), QChar(0x00B6));
    const QString elided = opt.fontMetrics.elidedText(line, Qt::ElideRight, textRect.width());
    QTextLayout layout(elided, opt.font);
    QList<QTextLayout::FormatRange> ranges = editor::formatRanges(shown);
    const bool selected = opt.state & QStyle::State_Selected;
    if (selected) {
        for (QTextLayout::FormatRange &r : ranges) {
            if (r.format.hasProperty(QTextFormat::ForegroundBrush) && r.format.foreground().color().alpha() != 0)
                r.format.setForeground(opt.palette.highlightedText());
        }
    }
    layout.setFormats(ranges);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    textLine.setLineWidth(textRect.width());
    layout.endLayout();
    painter->save();
    painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText) : opt.palette.color(QPalette::Text));
    layout.draw(painter, QPointF(textRect.left(), textRect.top() + (textRect.height() - textLine.height()) / 2.0));
    painter->restore();
}

QSize QuickSearchDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const auto *model = qobject_cast<const QuickSearchTableModel *>(index.model());
    if (model && index.row() < model->matches().size())
        size.setHeight(table::heightOfRow(model->matches()[index.row()], model->paletteMatches()));
    return size;
}

bool QuickSearchDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) {
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (index.column() != QuickSearchTableModel::RightColumn || index.data(Qt::DecorationRole).isValid()) {
        QToolTip::hideText();
        return true;
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    const QFontMetricsF metrics(option.font);
    if (table::needsTooltip(text, metrics.horizontalAdvance(text), option.rect.width()))
        QToolTip::showText(event->globalPos(), text, view);
    else
        QToolTip::hideText();
    return true;
}

} // namespace quicksearch
