#include "platform/sim/InputSimDocument.h"

#include "platform/KeyCodes.h"
#include "platform/sim/ClipboardSim.h"

namespace platform::sim {

using namespace platform::keys;

namespace {

bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

}  // namespace

InputSimDocument::InputSimDocument(const KeyboardLayoutSource& layouts, ClipboardSim& clipboard)
    : layouts_(layouts), clipboard_(clipboard) {}

void InputSimDocument::setText(const QString& text, qsizetype caret) {
    text_ = text;
    caret_ = anchor_ = (caret < 0 || caret > text.size()) ? text.size() : caret;
    deadKeyState_ = 0;
}

void InputSimDocument::select(qsizetype anchor, qsizetype caret) {
    anchor_ = std::clamp<qsizetype>(anchor, 0, text_.size());
    caret_ = std::clamp<qsizetype>(caret, 0, text_.size());
}

QString InputSimDocument::selectedText() const {
    return text_.mid(selectionStart(), selectionEnd() - selectionStart());
}

void InputSimDocument::insertText(const QString& text) {
    deleteSelection();
    text_.insert(caret_, text);
    caret_ += text.size();
    anchor_ = caret_;
}

void InputSimDocument::deleteSelection() {
    const qsizetype start = selectionStart();
    text_.remove(start, selectionEnd() - start);
    caret_ = anchor_ = start;
}

void InputSimDocument::moveCaret(qsizetype position, bool extend) {
    caret_ = std::clamp<qsizetype>(position, 0, text_.size());
    if (!extend)
        anchor_ = caret_;
}

qsizetype InputSimDocument::previousPosition(qsizetype from) const {
    if (from <= 0)
        return 0;
    if (from >= 2 && text_.at(from - 1).isLowSurrogate() && text_.at(from - 2).isHighSurrogate()) {
        return from - 2;
    }
    return from - 1;
}

qsizetype InputSimDocument::nextPosition(qsizetype from) const {
    if (from >= text_.size())
        return text_.size();
    if (from + 1 < text_.size() && text_.at(from).isHighSurrogate() &&
        text_.at(from + 1).isLowSurrogate()) {
        return from + 2;
    }
    return from + 1;
}

qsizetype InputSimDocument::previousWordStart(qsizetype from) const {
    qsizetype position = from;
    while (position > 0 && !isWordCharacter(text_.at(position - 1)))
        --position;
    while (position > 0 && isWordCharacter(text_.at(position - 1)))
        --position;
    return position;
}

qsizetype InputSimDocument::nextWordEnd(qsizetype from) const {
    qsizetype position = from;
    while (position < text_.size() && !isWordCharacter(text_.at(position)))
        ++position;
    while (position < text_.size() && isWordCharacter(text_.at(position)))
        ++position;
    return position;
}

void InputSimDocument::copySelection() {
    if (selectionStart() == selectionEnd())
        return;
    clipboard_.copyAsOtherApplication({{QStringLiteral("text/plain"), selectedText().toUtf8()}},
                                      QStringLiteral("document"));
}

void InputSimDocument::applyKey(int keyCode, std::uint64_t modifierFlags) {
    const bool shift = modifierFlags & kEventShift;
    const bool control = modifierFlags & kEventControl;
    const bool hasSelection = selectionStart() != selectionEnd();
    const qsizetype lineStart = text_.lastIndexOf(QLatin1Char('\n'), caret_ - 1) + 1;
    qsizetype lineEnd = text_.indexOf(QLatin1Char('\n'), caret_);
    if (lineEnd < 0)
        lineEnd = text_.size();

    switch (keyCode) {
        case kKeyDelete:
            if (hasSelection) {
                deleteSelection();
            } else {
                const qsizetype from =
                    control ? previousWordStart(caret_) : previousPosition(caret_);
                text_.remove(from, caret_ - from);
                caret_ = anchor_ = from;
            }
            deadKeyState_ = 0;
            return;
        case kKeyForwardDelete:
            if (hasSelection) {
                deleteSelection();
            } else {
                const qsizetype to = control ? nextWordEnd(caret_) : nextPosition(caret_);
                text_.remove(caret_, to - caret_);
            }
            deadKeyState_ = 0;
            return;
        case kKeyLeftArrow:
            if (hasSelection && !shift && !control) {
                moveCaret(selectionStart(), false);
            } else {
                moveCaret(control ? previousWordStart(caret_) : previousPosition(caret_), shift);
            }
            return;
        case kKeyRightArrow:
            if (hasSelection && !shift && !control) {
                moveCaret(selectionEnd(), false);
            } else {
                moveCaret(control ? nextWordEnd(caret_) : nextPosition(caret_), shift);
            }
            return;
        case kKeyHome:
            moveCaret(control ? 0 : lineStart, shift);
            return;
        case kKeyEnd:
            moveCaret(control ? text_.size() : lineEnd, shift);
            return;
        case kKeyReturn:
        case kKeyKeypadEnter:
            insertText(QStringLiteral("\n"));
            return;
        case kKeyTab:
            insertText(QStringLiteral("\t"));
            return;
        default:
            break;
    }
    if (control) {
        if (keyCode == kKeyA) {
            anchor_ = 0;
            caret_ = text_.size();
        } else if (keyCode == kKeyC) {
            copySelection();
        } else if (keyCode == kKeyX) {
            copySelection();
            deleteSelection();
        } else if (keyCode == kKeyV) {
            clipboard_.readForPaste(QStringLiteral("text/plain"), [this](const QByteArray& data) {
                insertText(QString::fromUtf8(data));
            });
        }
        return;
    }
    if (modifierFlags & kEventCommand)
        return;
    const auto layout = layouts_.currentLayout();
    if (!layout)
        return;
    const std::uint32_t result =
        layout->translateKey(keyCode, carbonFromEventFlags(modifierFlags), deadKeyState_);
    if (result == 0)
        return;
    QString typed(QChar(char16_t(result & 0xFFFF)));
    if (result > 0xFFFF)
        typed += QChar(char16_t(result >> 16));
    if (typed.at(0).unicode() < 0x20 || typed.at(0).unicode() == 0x7F)
        return;
    insertText(typed);
}

}  // namespace platform::sim
