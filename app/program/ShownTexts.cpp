#include "program/ShownTexts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTableView>

#include <algorithm>
#include <optional>

#include "windows/editor/EditorDelegates.h"
#include "windows/editor/EditorTables.h"
#include "windows/statistics/StatisticsComponents.h"

namespace program {

namespace {

// Whether the widget draws its text whole at its present size; its text.
struct TextShown {
    QString text;
    bool whole = true;
};

std::optional<TextShown> textOf(const QWidget* widget) {
    if (const auto* text = qobject_cast<const statistics::StatsText*>(widget)) {
        return TextShown{text->text(), !text->isCutShort()};
    }
    if (const auto* chip = qobject_cast<const statistics::ContextChip*>(widget)) {
        return TextShown{chip->label(), chip->shownLabel() == chip->label()};
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty()) {
            return std::nullopt;
        }
        const bool whole = label->wordWrap()
                               ? label->heightForWidth(label->width()) <= label->height()
                               : label->sizeHint().width() <= label->width();
        return TextShown{label->text(), whole};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty()) {
            return std::nullopt;
        }
        return TextShown{button->text(), button->sizeHint().width() <= button->width()};
    }
    return std::nullopt;
}

// Whether the parents show only part of the widget's width: a column
// laid out wider than its window, whose right side is cut off. A widget
// scrolled out of sight above or below is not cut: it can be scrolled to.
bool clippedSideways(const QWidget* widget, const QWidget* window) {
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* parent = widget->parentWidget(); parent != nullptr && parent != window;
         parent = parent->parentWidget()) {
        shown &= QRect(parent->mapTo(window, QPoint(0, 0)), parent->size());
    }
    shown &= window->rect();
    return !shown.isEmpty() && shown.width() < widget->width();
}

}  // namespace

QJsonObject shownTexts(const QWidget* window) {
    QJsonArray whole;
    QJsonArray cut;
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible()) {
            continue;
        }
        const bool clipped = clippedSideways(widget, window);
        if (auto shown = textOf(widget)) {
            shown->whole = shown->whole && !clipped;
            (shown->whole ? whole : cut)
                .append(QString::fromLatin1(widget->metaObject()->className()) +
                        QStringLiteral(": ") + shown->text);
        } else if (clipped) {
            // A card or a row whose right side the window does not show.
            cut.append(QString::fromLatin1(widget->metaObject()->className()) +
                       QStringLiteral(" (clipped)"));
        }
    }
    return {{QStringLiteral("whole"), whole}, {QStringLiteral("cut"), cut}};
}

QJsonArray shownExpansionCells(const QTableView& rules) {
    QJsonArray cells;
    const auto* delegate = qobject_cast<const editor::DisplayFormDelegate*>(
        rules.itemDelegateForColumn(editor::RuleTableModel::ExpansionColumn));
    if (delegate == nullptr || rules.model() == nullptr ||
        rules.isColumnHidden(editor::RuleTableModel::ExpansionColumn)) {
        return cells;
    }
    // Only what is drawn: a table not on the screen draws nothing, and one
    // whose rows are not laid out yet answers no row for its bottom, which
    // must not become every row of a large set (each cell's text is made
    // from its rule's expansion).
    if (!rules.isVisible()) {
        return cells;
    }
    const int first = rules.rowAt(0);
    int last = rules.rowAt(rules.viewport()->height() - 1);
    if (first < 0) {
        return cells;
    }
    if (last < 0) {
        const int rowHeight = std::max(1, rules.rowHeight(first));
        last =
            std::min(rules.model()->rowCount() - 1, first + rules.viewport()->height() / rowHeight);
    }
    for (int row = first; row <= last; ++row) {
        const QModelIndex index =
            rules.model()->index(row, editor::RuleTableModel::ExpansionColumn);
        cells.append(QJsonObject{{QStringLiteral("text"), delegate->displayFormFor(index).text},
                                 {QStringLiteral("shown"), delegate->shownText(index, rules)}});
    }
    return cells;
}

}  // namespace program
