#include "windows/editor/EditorFormatters.h"

#include <QApplication>

#include "foundation/QMUtilities.h"
#include "model/Abbreviation.h"

namespace editor {

namespace {

constexpr QChar selectionMarker(0x200C);  // zero-width non-joiner
constexpr QChar partBar(0x2759);          // "❙"
constexpr QChar shownLineBreak(0x00B6);   // "¶"
constexpr QChar shownTab(0x21E5);         // "⇥"
constexpr QChar keycapMark(0x20E3);

void addRange(DisplayText& shown, qsizetype start, qsizetype length, DisplayKind kind) {
    if (length > 0) {
        shown.ranges.append({start, length, kind});
    }
}

bool isBlank(QChar c) {
    return c.isSpace();
}

}  // namespace

bool DisplayText::hasKind(DisplayKind kind) const {
    for (const DisplayRange& range : ranges) {
        if (range.kind == kind) {
            return true;
        }
    }
    return false;
}

QList<DisplayKind> DisplayText::kindsAt(qsizetype index) const {
    QList<DisplayKind> kinds;
    for (const DisplayRange& range : ranges) {
        if (index >= range.start && index < range.start + range.length) {
            kinds.append(range.kind);
        }
    }
    return kinds;
}

QList<qsizetype> occurrencesOf(const QString& text, const QString& needle) {
    QList<qsizetype> found;
    if (needle.isEmpty()) {
        return found;
    }
    for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
        found.append(at);
    }
    return found;
}

DisplayText abbreviationDisplayForm(const QString& value, const AbbreviationContext& context) {
    DisplayText shown{value, {}};
    QString& text = shown.text;
    // A row that only marks the selection shows its text bare.
    if (text.startsWith(selectionMarker)) {
        text.remove(0, 1);
        return shown;
    }
    qsizetype coreStart = 0;
    qsizetype coreEnd = text.size();
    if (!context.prefix.isEmpty() && text.startsWith(context.prefix)) {
        addRange(shown, 0, context.prefix.size(), DisplayKind::PrefixSuffix);
        coreStart = context.prefix.size();
    }
    if (!context.suffix.isEmpty() && text.endsWith(context.suffix)) {
        addRange(shown, text.size() - context.suffix.size(), context.suffix.size(),
                 DisplayKind::PrefixSuffix);
        coreEnd = std::max(coreStart, text.size() - context.suffix.size());
    }
    // Parts set off by bars: "❙pre❙rest" and "rest❙post❙" show the bars' text
    // as fixed parts.
    if (text.startsWith(partBar)) {
        const qsizetype second = text.indexOf(partBar, 1);
        if (second > 0) {
            text.remove(second, 1);
            text.remove(0, 1);
            shown.ranges.clear();
            addRange(shown, 0, second - 1, DisplayKind::PrefixSuffix);
            coreStart = second - 1;
            coreEnd = text.size();
        }
    }
    if (text.size() >= 2 && text.endsWith(partBar)) {
        const qsizetype before = text.lastIndexOf(partBar, text.size() - 2);
        if (before >= 0) {
            text.remove(text.size() - 1, 1);
            text.remove(before, 1);
            QList<DisplayRange> kept;
            for (const DisplayRange& range : shown.ranges) {
                if (range.start + range.length <= before) {
                    kept.append(range);
                }
            }
            shown.ranges = kept;
            addRange(shown, before, text.size() - before, DisplayKind::PrefixSuffix);
            coreEnd = before;
            coreStart = std::min(coreStart, coreEnd);
        }
    }
    for (qsizetype i = 0; i < context.patternTemplates.size(); i += 2) {
        const QString& placeholder = context.patternTemplates[i];
        for (qsizetype at : occurrencesOf(text, placeholder)) {
            addRange(shown, at, placeholder.size(), DisplayKind::Placeholder);
        }
    }
    for (const QString& modifier : context.modifierStrings) {
        for (qsizetype at : occurrencesOf(text, modifier)) {
            // Only where it overlaps the part the user typed.
            if (at < coreEnd && at + modifier.size() > coreStart) {
                addRange(shown, at, modifier.size(), DisplayKind::Modifier);
            }
        }
    }
    if (context.strikethrough) {
        addRange(shown, 0, text.size(), DisplayKind::Strike);
    }
    return shown;
}

DisplayText expansionDisplayForm(const QString& value, const ExpansionContext& context) {
    DisplayText shown;
    if (context.hasComment) {
        shown.text = value;
        addRange(shown, 0, value.size(), DisplayKind::Comment);
    } else if (value == QStringLiteral("Picture") + QChar(0x0001)) {
        shown.text = Abbreviation::localizedPictureWord();
        addRange(shown, 0, shown.text.size(), DisplayKind::Picture);
    } else {
        qsizetype first = 0;
        qsizetype last = value.size();
        while (first < last && isBlank(value[first])) {
            ++first;
        }
        while (last > first && isBlank(value[last - 1])) {
            --last;
        }
        QString text = value.mid(first, last - first);
        bool lineBreaks = false;
        bool tabs = false;
        for (QChar& c : text) {
            if (c == QChar('\r') || c == QChar('\n')) {
                c = shownLineBreak;
                lineBreaks = true;
            } else if (c == QChar('\t')) {
                c = shownTab;
                tabs = true;
            }
        }
        shown.text = text;
        // Only marks that stand for replaced characters are grey; a "¶" the
        // user typed keeps the text colour when there was no line break.
        if (lineBreaks) {
            for (qsizetype at : occurrencesOf(text, QString(shownLineBreak))) {
                addRange(shown, at, 1, DisplayKind::Marker);
            }
        }
        if (tabs) {
            for (qsizetype at : occurrencesOf(text, QString(shownTab))) {
                addRange(shown, at, 1, DisplayKind::Marker);
            }
        }
    }
    if (context.strikethrough) {
        addRange(shown, 0, shown.text.size(), DisplayKind::Strike);
    }
    return shown;
}

bool VariableNameFormatter::isForbidden(QChar c) {
    const char16_t u = c.unicode();
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    const bool digit = u >= '0' && u <= '9';
    return !(letter || digit || u == '_');
}

qsizetype fixVariableName(QString& name) {
    qsizetype lastDeletion = -1;
    for (qsizetype i = 0; i < name.size();) {
        if (VariableNameFormatter::isForbidden(name[i])) {
            name.remove(i, 1);
            lastDeletion = i;
        } else {
            ++i;
        }
    }
    qsizetype digits = 0;
    while (digits < name.size() && name[digits].unicode() >= '0' && name[digits].unicode() <= '9') {
        ++digits;
    }
    if (digits > 0) {
        name.remove(0, digits);
        lastDeletion = 0;
    }
    return lastDeletion;
}

QValidator::State VariableNameFormatter::validate(QString& input, int& pos) const {
    QString fixed = input;
    const qsizetype at = fixVariableName(fixed);
    if (at < 0) {
        return Acceptable;
    }
    // The field shows the fixed text, the cursor where the refused character
    // would have gone.
    input = fixed;
    pos = static_cast<int>(std::min(at, fixed.size()));
    return Acceptable;
}

void VariableNameFormatter::fixup(QString& input) const {
    fixVariableName(input);
}

QValidator::State PreSuffixFormatter::validate(QString& input, int& pos) const {
    bool control = false;
    for (QChar c : input) {
        if (c.category() == QChar::Other_Control) {
            control = true;
        }
    }
    if (input.size() > maximumLength || control) {
        QApplication::beep();
        input = lastAccepted_;
        pos = static_cast<int>(std::min<qsizetype>(pos, input.size()));
        return Acceptable;
    }
    if (input.contains(QChar(' '))) {
        input.replace(QChar(' '), QMUtilities::visibleSpace());
    }
    return Acceptable;
}

DisplayText PreSuffixFormatter::displayForm(const QString& value) {
    DisplayText shown{QMUtilities::stringWithVisibleSpaces(value), {}};
    addRange(shown, 0, shown.text.size(), DisplayKind::PrefixSuffix);
    for (qsizetype at : occurrencesOf(shown.text, QString(keycapMark))) {
        addRange(shown, at, 1, DisplayKind::Transparent);
    }
    return shown;
}

}  // namespace editor
