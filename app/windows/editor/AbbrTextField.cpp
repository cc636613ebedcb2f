#include "windows/editor/AbbrTextField.h"

#include <QKeyEvent>

#include "foundation/Logger.h"

namespace editor {

AbbrTextField::AbbrTextField(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textEdited, this, &AbbrTextField::abbreviationEdited);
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
    QLineEdit::keyPressEvent(event);
}

}  // namespace editor
