#include "expansion/ExpansionMarks.h"

namespace ExpansionMarks {

namespace {

QString fromCodePoints(std::initializer_list<char32_t> codePoints) {
    QString text;
    for (const char32_t codePoint : codePoints) {
        text.append(QString::fromUcs4(&codePoint, 1));
    }
    return text;
}

}  // namespace

const QString& cursorMoveUnicodeMark() {
    static const QString mark = fromCodePoints({0x5C, 0x29E9, 0x2F});
    return mark;
}

const QString& bufferLimitMark() {
    static const QString mark = fromCodePoints({0x5B, 0x3A, 0x27E6, 0x3A, 0x5B});
    return mark;
}

const QString& expansionSeparatorBeginMark() {
    static const QString mark = fromCodePoints({0x5B, 0x29E8, 0x3A, 0x5B});
    return mark;
}

const QString& expansionSeparatorEndMark() {
    static const QString mark = fromCodePoints({0x5D, 0x3A, 0x29E9, 0x5D});
    return mark;
}

const QString& beginOfNestedExpansionMark() {
    static const QString mark = fromCodePoints({0x5B, 0x27EA, 0x3A, 0x5B});
    return mark;
}

const QString& endOfNestedExpansionMark() {
    static const QString mark = fromCodePoints({0x5D, 0x3A, 0x27EB, 0x5D});
    return mark;
}

QString expansionSeparatorWithContent(const QString& content) {
    return expansionSeparatorBeginMark() + content + expansionSeparatorEndMark();
}

const QString& htmlPrefix() {
    static const QString prefix = QStringLiteral("<!-- HTML Expansion-->\n");
    return prefix;
}

const QString& lineJoinMark() {
    static const QString mark = QString(hookCharacter) + QLatin1Char('\n');
    return mark;
}

QString escapedForDisplay(const QString& processed) {
    QString out;
    out.reserve(processed.size());
    qsizetype i = 0;
    const auto startsAt = [&](const QString& mark) {
        return QStringView(processed).mid(i).startsWith(mark);
    };
    while (i < processed.size()) {
        if (startsAt(expansionSeparatorBeginMark())) {
            const qsizetype contentStart = i + expansionSeparatorBeginMark().size();
            const qsizetype end = processed.indexOf(expansionSeparatorEndMark(), contentStart);
            if (end >= 0) {
                out += QStringLiteral("<sep:") + processed.mid(contentStart, end - contentStart) +
                       QLatin1Char('>');
                i = end + expansionSeparatorEndMark().size();
                continue;
            }
            out += QStringLiteral("<sep-open>");
            i = contentStart;
        } else if (startsAt(cursorMoveUnicodeMark())) {
            out += QStringLiteral("<cursor>");
            i += cursorMoveUnicodeMark().size();
        } else if (startsAt(bufferLimitMark())) {
            out += QStringLiteral("<limit>");
            i += bufferLimitMark().size();
        } else if (startsAt(beginOfNestedExpansionMark())) {
            out += QStringLiteral("<nest>");
            i += beginOfNestedExpansionMark().size();
        } else if (startsAt(endOfNestedExpansionMark())) {
            out += QStringLiteral("</nest>");
            i += endOfNestedExpansionMark().size();
        } else if (processed.at(i) == QLatin1Char('<')) {
            out += QStringLiteral("<<");
            ++i;
        } else {
            out += processed.at(i);
            ++i;
        }
    }
    return out;
}

}  // namespace ExpansionMarks
