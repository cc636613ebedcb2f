#include "windows/editor/PreSuffixTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QKeyEvent>

namespace editor {

PreSuffixTextView::PreSuffixTextView(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] {
        if (!hasSelectedText()) {
            repairSelection();
        }
    });
}

EditableRange PreSuffixTextView::editableRange() const {
    return {text().size(), prefix_.size(), suffix_.size()};
}

TextRange PreSuffixTextView::singleSelection() const {
    if (hasSelectedText()) {
        return {selectionStart(), selectionLength()};
    }
    return {cursorPosition(), 0};
}

void PreSuffixTextView::setSelectedRange(TextRange range) {
    if (text().isEmpty()) {
        setCursorPosition(0);
        return;
    }
    const TextRange r = editableRange().restricted(range);
    if (r.length > 0) {
        setSelection(static_cast<int>(r.location), static_cast<int>(r.length));
    } else {
        QLineEdit::deselect();
        QLineEdit::setCursorPosition(static_cast<int>(r.location));
    }
}

void PreSuffixTextView::selectAll() {
    setSelectedRange({0, text().size()});
}

void PreSuffixTextView::repairSelection() {
    const TextRange current = singleSelection();
    const TextRange restricted = editableRange().restricted(current);
    if (!(restricted == current)) {
        setSelectedRange(restricted);
    }
}

bool PreSuffixTextView::insertUserText(const QString& typed) {
    if (containsForbiddenInAbbreviation(typed)) {
        QApplication::beep();
        return false;
    }
    const TextRange at = editableRange().restricted(singleSelection());
    const QString inserted = normalizedAbbreviationText(typed);
    QString changed = text();
    changed.replace(at.location, at.length, inserted);
    setText(changed);
    setSelectedRange({at.location + inserted.size(), 0});
    return true;
}

void PreSuffixTextView::insertFromClipboard() {
    insertUserText(QApplication::clipboard()->text());
}

void PreSuffixTextView::normalise() {
    const QString normal = normalizedAbbreviationText(text());
    if (normal != text()) {
        const int position = cursorPosition();
        setText(normal);
        setCursorPosition(std::min(position, static_cast<int>(normal.size())));
    }
}

void PreSuffixTextView::keyPressEvent(QKeyEvent* event) {
    const TextRange selection = singleSelection();
    const EditableRange range = editableRange();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        insertFromClipboard();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Backtab:
        return;
    case Qt::Key_Tab:
        if (QWidget* next = nextInFocusChain()) {
            next->setFocus(Qt::TabFocusReason);
        }
        return;
    case Qt::Key_Backspace:
        if (range.mayDeleteBackward(selection)) {
            QLineEdit::keyPressEvent(event);
            repairSelection();
        }
        return;
    case Qt::Key_Delete:
        if (range.mayDeleteForward(selection)) {
            QLineEdit::keyPressEvent(event);
            repairSelection();
        }
        return;
    case Qt::Key_Left:
        if (!shift && !(event->modifiers() & Qt::ControlModifier)) {
            if (range.mayStepLeft(selection)) {
                QLineEdit::keyPressEvent(event);
            }
            return;
        }
        break;
    case Qt::Key_Right:
        if (!shift && !(event->modifiers() & Qt::ControlModifier)) {
            if (range.mayStepRight(selection)) {
                QLineEdit::keyPressEvent(event);
            }
            return;
        }
        break;
    default:
        break;
    }
    const QString typed = event->text();
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (!typed.isEmpty() && !command && typed[0].isPrint()) {
        insertUserText(typed);
        return;
    }
    QLineEdit::keyPressEvent(event);
    normalise();
    repairSelection();
}

void PreSuffixTextView::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (box_) {
        box_->setLineWidth(2);
    }
    selectAll();
}

void PreSuffixTextView::focusOutEvent(QFocusEvent* event) {
    setSelectedRange({0, 0});
    if (box_) {
        box_->setLineWidth(1);
    }
    QLineEdit::focusOutEvent(event);
}

void PreSuffixTextView::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    repairSelection();
}

void PreSuffixTextView::contextMenuEvent(QContextMenuEvent* event) {
    // No context menu: its commands would edit the fixed parts.
    event->ignore();
}

}  // namespace editor
