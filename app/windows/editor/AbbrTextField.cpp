#include "windows/editor/AbbrTextField.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextCharFormat>

#include "windows/editor/EditorDelegates.h"

#include "foundation/Logger.h"

namespace editor {

AbbrTextField::AbbrTextField(QWidget* parent) : PreSuffixTextView(parent) {
    // Edits by drop or input method; a key reports its edit itself, since the
    // fixed parts are kept by setting the text.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& edited) {
        if (!inKeyPress_) {
            Q_EMIT abbreviationEdited(edited);
        }
    });
}

void AbbrTextField::setDisplayRanges(const QList<DisplayRange>& ranges) {
    // A line edit draws extra formats handed in as a pre-edit without text;
    // their starts count from the cursor.
    QList<QInputMethodEvent::Attribute> attributes;
    const int cursor = cursorPosition();
    for (const DisplayRange& range : ranges) {
        attributes.append(QInputMethodEvent::Attribute(
            QInputMethodEvent::TextFormat, static_cast<int>(range.start) - cursor,
            static_cast<int>(range.length), formatForKind(range.kind)));
    }
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(this, &event);
}

void AbbrTextField::rememberOriginalString() {
    originalString_ = text();
    editedString_.reset();
}

void AbbrTextField::undo() {
    if (!originalString_ || *originalString_ == text()) {
        return;
    }
    editedString_ = text();
    setText(*originalString_);
    postChangeNotification();
}

void AbbrTextField::redo() {
    if (!editedString_) {
        return;
    }
    setText(*editedString_);
    editedString_.reset();
    postChangeNotification();
}

void AbbrTextField::toggleExpansionMarker() {
    if (fixedPrefix_) {
        return;
    }
    Logger::logWithLevel(-1, "Toggle ExpMarker");
    const QString current = text();
    const qsizetype marker = current.indexOf(expansionMarker());
    setText(marker >= 0 ? current.mid(marker + 1) : expansionMarker() + current);
    postChangeNotification();
}

void AbbrTextField::postChangeNotification() {
    Q_EMIT abbreviationEdited(text());
}

void AbbrTextField::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::ControlModifier && event->key() == Qt::Key_F) {
        Q_EMIT enterSearchField();
        return;
    }
    if (event->matches(QKeySequence::Undo)) {
        undo();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        redo();
        return;
    }
    const QString before = text();
    inKeyPress_ = true;
    PreSuffixTextView::keyPressEvent(event);
    inKeyPress_ = false;
    if (text() != before) {
        Q_EMIT abbreviationEdited(text());
    }
}

void AbbrTextField::contextMenuEvent(QContextMenuEvent* event) {
    // Without fixed parts the standard menu cannot damage anything.
    if (prefix().isEmpty() && suffix().isEmpty()) {
        QLineEdit::contextMenuEvent(event);
    } else {
        PreSuffixTextView::contextMenuEvent(event);
    }
}

}  // namespace editor
