#include "windows/editor/editing/ExpansionEditing.h"

#include "windows/editor/editing/MarkerInfoTitles.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include "foundation/Logger.h"
#include "windows/editor/ExpansionTextView.h"

namespace editor::editing {

namespace {

// The editor's character before the caret is a line break.
bool caretFollowsLineBreak(const QMExpTextView& view) {
    const QTextCursor cursor = view.textCursor();
    return !cursor.hasSelection() && cursor.position() > 0 &&
           view.document()->characterAt(cursor.position() - 1) == QChar::ParagraphSeparator;
}

}  // namespace

bool makeLineBreakNonExpanding(QMExpTextView& view) {
    if (view.isReadOnly() || !caretFollowsLineBreak(view)) {
        return false;
    }
    QTextCursor cursor = view.textCursor();
    const int caret = cursor.position();
    cursor.beginEditBlock();
    cursor.setPosition(caret - 1);
    cursor.insertText(QString(nonExpandingLineBreakMark));
    cursor.endEditBlock();
    cursor.setPosition(caret + 1);
    view.setTextCursor(cursor);
    return true;
}

bool replaceLineBreakWithLineSeparator(QMExpTextView& view) {
    if (view.isReadOnly() || !caretFollowsLineBreak(view)) {
        return false;
    }
    QTextCursor cursor = view.textCursor();
    const int caret = cursor.position();
    cursor.beginEditBlock();
    cursor.setPosition(caret - 1);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    cursor.insertText(QString(lineSeparator));
    cursor.endEditBlock();
    view.setTextCursor(cursor);
    return true;
}

ExpansionEditing::ExpansionEditing(QMExpTextView& view, QObject* parent)
    : QObject(parent), view_(view) {
    QWidget* container = view.parentWidget();
    markerInfoField_ = new QLabel(container);
    markerInfoField_->setObjectName(QStringLiteral("markerInfoField"));
    editMarkerButton_ = new QPushButton(container);
    editMarkerButton_->setObjectName(QStringLiteral("editMarkerButton"));
    markerInfoField_->hide();
    editMarkerButton_->hide();
    markerRow_ = new QHBoxLayout;
    markerRow_->addWidget(markerInfoField_, 1);
    markerRow_->addWidget(editMarkerButton_);
    auto* layout = container ? qobject_cast<QBoxLayout*>(container->layout()) : nullptr;
    // A container without a box layout (the details pane's page stack): the
    // row goes right below it in the nearest box layout that holds it, not
    // over the text at the container's corner.
    QWidget* holder = container;
    while (!layout && holder && holder->parentWidget()) {
        auto* around = qobject_cast<QBoxLayout*>(holder->parentWidget()->layout());
        if (around && around->indexOf(holder) >= 0) {
            around->insertLayout(around->indexOf(holder) + 1, markerRow_);
            break;
        }
        holder = holder->parentWidget();
    }
    if (layout) {
        layout->addLayout(markerRow_);
    } else if (markerRow_->parent() == nullptr) {
        markerRow_->setParent(this);  // no layout to hold it: kept for its widgets' sake
    }
    connect(editMarkerButton_, &QPushButton::clicked, this, [this] { editSelectedMarker(); });
    connect(view.document(), &QTextDocument::contentsChanged, this, [this] { rangesValid_ = false; });
    connect(&view, &QTextEdit::cursorPositionChanged, this, &ExpansionEditing::selectionChanged);
    connect(&view, &QTextEdit::selectionChanged, this, &ExpansionEditing::selectionChanged);
    connect(&view, &QTextEdit::textChanged, this, &ExpansionEditing::selectionChanged);
    view.setMarkerInserter([this](const QString& marker) { insertMarker(marker); });
    view.installEventFilter(this);
    view.viewport()->installEventFilter(this);
}

const QList<MarkerRange>& ExpansionEditing::markerRanges() {
    if (!rangesValid_) {
        ranges_ = editing::markerRanges(expansionPlainText(*view_.document()));
        rangesValid_ = true;
    }
    return ranges_;
}

MarkerRange ExpansionEditing::rangeOfMarkerAtSelection() {
    const QTextCursor cursor = view_.textCursor();
    return editing::rangeOfMarkerAtSelection(markerRanges(), cursor.selectionStart(),
                                             cursor.selectionEnd() - cursor.selectionStart());
}

void ExpansionEditing::selectionChanged() {
    typeOfSelectedMarker_.reset();
    const MarkerRange range = rangeOfMarkerAtSelection();
    if (range.isEmpty()) {
        view_.setMarkerSelections({});
        markerInfoField_->hide();
        editMarkerButton_->hide();
        return;
    }
    QTextEdit::ExtraSelection highlight;
    highlight.cursor = QTextCursor(view_.document());
    highlight.cursor.setPosition(static_cast<int>(range.location));
    highlight.cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
    highlight.format.setBackground(QColor::fromRgbF(2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 0.3));
    view_.setMarkerSelections({highlight});
    const QString markerText = highlight.cursor.selectedText();
    const std::optional<QString> info = markerInfo_ ? markerInfo_(markerText) : std::nullopt;
    if (!info) {
        markerInfoField_->hide();
        editMarkerButton_->hide();
        return;
    }
    typeOfSelectedMarker_ = *info;
    QString title = *info;
    const qsizetype assistant = title.indexOf(QStringLiteral("}:"));
    if (assistant >= 0) {
        title.truncate(assistant + 1);
    }
    editMarkerButton_->setIcon(assistant >= 0 ? QIcon::fromTheme(QStringLiteral("document-edit"))
                                              : QIcon());
    static const QString removed = QStringLiteral("{}/?-#\"");
    QString key;
    for (QChar c : title) {
        if (!removed.contains(c)) {
            key.append(c);
        }
    }
    key = markerInfoTitle(key.toUpper());
    markerInfoField_->setText(key);
    editMarkerButton_->setText(key);
    markerInfoField_->show();
    editMarkerButton_->show();
}

bool ExpansionEditing::opensAssistant(const QString& marker) {
    static const QStringList markers = {"{key}", "{{?}}", "{{#}}", "{/script}", "{{dateLanguage=}}",
                                        "{{timeZone=}}"};
    return markers.contains(marker);
}

void ExpansionEditing::insertMarker(const QString& marker) {
    Logger::logWithLevel(-1, "insert marker (%@ characters)", marker.size());
    if (view_.isReadOnly()) {
        return;
    }
    if (opensAssistant(marker) && editSelectedMarker(marker)) {
        return;
    }
    if (marker == cursorMarker) {
        removeCursorPositionMarkers();
    }
    const MarkerInsertion insertion = markerInsertion(marker);
    QTextCursor cursor = view_.textCursor();
    const int start = cursor.selectionStart();
    cursor.beginEditBlock();
    cursor.insertText(insertion.text);
    cursor.endEditBlock();
    if (!insertion.selection.isEmpty()) {
        cursor.setPosition(start + static_cast<int>(insertion.selection.location));
        cursor.setPosition(static_cast<int>(start + insertion.selection.end()), QTextCursor::KeepAnchor);
    }
    view_.setTextCursor(cursor);
}

void ExpansionEditing::removeCursorPositionMarkers() {
    QTextCursor cursor(view_.document());
    cursor.beginEditBlock();
    qsizetype from = 0;
    while (true) {
        const qsizetype at = expansionPlainText(*view_.document()).indexOf(cursorMarker, from);
        if (at < 0) {
            break;
        }
        cursor.setPosition(static_cast<int>(at));
        cursor.setPosition(static_cast<int>(at + cursorMarker.size()), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        from = std::max<qsizetype>(0, at - (cursorMarker.size() - 1));
    }
    cursor.endEditBlock();
}

void ExpansionEditing::replaceMarkerAtRange(MarkerRange range, const QString& replacement) {
    if (view_.isReadOnly()) {
        return;  // the editor refuses the change: the result is dropped
    }
    QTextDocument& document = *view_.document();
    const int size = document.characterCount() - 1;
    const int location = static_cast<int>(std::clamp<qsizetype>(range.location, 0, size));
    const int end = static_cast<int>(std::clamp<qsizetype>(range.end(), location, size));
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setPosition(location);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    MarkerRange selection{location, replacement.size()};
    if (replacement != cursorMarker) {
        cursor.insertText(replacement);
    } else {
        // A one-character stand-in, followed through the removals of the
        // older cursor markers: its place is known, never searched for.
        cursor.insertText(QString(QChar(0x29E9)));
        qsizetype place = location;
        qsizetype from = 0;
        while (true) {
            const qsizetype at = expansionPlainText(document).indexOf(cursorMarker, from);
            if (at < 0) {
                break;
            }
            cursor.setPosition(static_cast<int>(at));
            cursor.setPosition(static_cast<int>(at + cursorMarker.size()), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            if (at < place) {
                place -= cursorMarker.size();
            }
            from = std::max<qsizetype>(0, at - (cursorMarker.size() - 1));
        }
        cursor.setPosition(static_cast<int>(place));
        cursor.setPosition(static_cast<int>(place) + 1, QTextCursor::KeepAnchor);
        cursor.insertText(cursorMarker);
        selection = {place, cursorMarker.size()};
    }
    cursor.endEditBlock();
    QTextCursor selected(&document);
    selected.setPosition(static_cast<int>(selection.location));
    selected.setPosition(static_cast<int>(selection.end()), QTextCursor::KeepAnchor);
    view_.setTextCursor(selected);
}

bool ExpansionEditing::editSelectedMarker(const std::optional<QString>& marker) {
    if (!openAssistant_) {
        return false;
    }
    const QTextCursor cursor = view_.textCursor();
    if (marker) {
        return openAssistant_(*marker,
                              {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()});
    }
    if (!typeOfSelectedMarker_) {
        return false;
    }
    const MarkerRange range = rangeOfMarkerAtSelection();
    const QString text = expansionPlainText(*view_.document()).mid(range.location, range.length);
    return openAssistant_(text, range);
}

bool ExpansionEditing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers mods =
            key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier);
        if (isReturn && !view_.isReadOnly() &&
            (mods == Qt::AltModifier || mods == Qt::ShiftModifier)) {
            QTextCursor cursor = view_.textCursor();
            cursor.beginEditBlock();
            cursor.insertBlock();
            view_.setTextCursor(cursor);
            if (mods == Qt::AltModifier) {
                makeLineBreakNonExpanding(view_);
            } else {
                replaceLineBreakWithLineSeparator(view_);
            }
            cursor.endEditBlock();
            return true;
        }
    }
    if (watched == view_.viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // After the view selected what was clicked: a brace opens its marker.
        // The brace is the character under the pointer (a double-click on
        // "{{" selects both braces, or more, as one word).
        const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
        QTimer::singleShot(0, this, [this, point] {
            const QTextCursor hit = view_.cursorForPosition(point);
            int clicked = hit.position();
            if (point.x() < view_.cursorRect(hit).x()) {
                --clicked;  // the right half of the character before the caret position
            }
            const QChar character = view_.document()->characterAt(clicked);
            if (clicked < 0 || (character != QLatin1Char('{') && character != QLatin1Char('}'))) {
                return;
            }
            QTextCursor brace(view_.document());
            brace.setPosition(clicked);
            brace.setPosition(clicked + 1, QTextCursor::KeepAnchor);
            view_.setTextCursor(brace);
            const MarkerRange range = rangeOfMarkerAtSelection();
            if (range.isEmpty()) {
                return;
            }
            QTextCursor whole(view_.document());
            whole.setPosition(static_cast<int>(range.location));
            whole.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
            view_.setTextCursor(whole);
            editSelectedMarker();
        });
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace editor::editing
