#include "windows/editor/HtmlSyntax.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QTextEdit>
#include <algorithm>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/ui/DynamicColor.h"

namespace editor {

HtmlScanState scanHtml(QStringView text, HtmlScanState state, QList<HtmlRange>& ranges) {
    const qsizetype length = text.size();
    auto format = [&](qsizetype start, qsizetype end, HtmlKind kind) {
        if (start < end) {
            ranges.append({start, end, kind});
        }
    };
    qsizetype b = 0;
    // A tag or comment the text before this one left open.
    switch (state) {
    case HtmlScanState::Text:
        break;
    case HtmlScanState::InComment: {
        const qsizetype close = text.indexOf(u"-->");
        const qsizetype end = close < 0 ? length : close + 3;
        format(0, end, HtmlKind::Comment);
        if (close < 0) {
            return state;
        }
        state = HtmlScanState::Text;
        b = end;
        break;
    }
    case HtmlScanState::InTagName:
    case HtmlScanState::InTag: {
        const qsizetype close = text.indexOf(QChar('>'));
        const qsizetype tagEnd = close < 0 ? length : close + 1;
        format(0, tagEnd, HtmlKind::Tag);
        if (state == HtmlScanState::InTagName) {
            const qsizetype nameLimit = close < 0 ? length : close;
            qsizetype nameEnd = text.indexOf(QChar(' '));
            if (nameEnd < 0 || nameEnd > nameLimit) {
                nameEnd = nameLimit;
            }
            format(0, nameEnd, HtmlKind::TagName);
            if (close < 0 && nameEnd < length) {
                state = HtmlScanState::InTag;
            }
        }
        if (close < 0) {
            return state;
        }
        state = HtmlScanState::Text;
        b = tagEnd;
        break;
    }
    }
    while (b < length) {
        const qsizetype d = text.indexOf(QChar('<'), b);
        if (d < 0) {
            format(b, length, HtmlKind::Text);
            break;
        }
        format(b, d, HtmlKind::Text);
        if (length - d >= 4 && text.mid(d, 4) == u"<!--") {
            const qsizetype close = text.indexOf(u"-->", d + 4);
            const qsizetype end = close < 0 ? length : close + 3;
            format(d, end, HtmlKind::Comment);
            if (close < 0) {
                return HtmlScanState::InComment;
            }
            b = end;
            continue;
        }
        const qsizetype close = text.indexOf(QChar('>'), d + 1);
        const qsizetype tagEnd = close < 0 ? length : close + 1;
        const qsizetype nameLimit = close < 0 ? length : close;
        qsizetype nameEnd = text.indexOf(QChar(' '), d);
        if (nameEnd < 0 || nameEnd > nameLimit) {
            nameEnd = nameLimit;
        }
        format(d, tagEnd, HtmlKind::Tag);
        const qsizetype nameStart = (d + 1 < length && text[d + 1] == QChar('/')) ? d + 2 : d + 1;
        format(nameStart, nameEnd, HtmlKind::TagName);
        if (close < 0) {
            // The tag goes on in the next line; so does its name when no
            // blank ended it yet.
            return nameEnd == length ? HtmlScanState::InTagName : HtmlScanState::InTag;
        }
        b = tagEnd;
    }
    return HtmlScanState::Text;
}

QList<HtmlRange> htmlSyntaxRanges(const QString& text) {
    QList<HtmlRange> ranges;
    scanHtml(text, HtmlScanState::Text, ranges);
    return ranges;
}

double clampedExpansionFontSize(double stored) {
    if (stored <= 0) {
        return 0;
    }
    return std::clamp(stored, 9.0, 24.0);
}

double clampedExpansionZoom(double storedPercent) {
    return std::clamp(storedPercent, 50.0, 400.0) / 100.0;
}

namespace {

struct HtmlFormats {
    QTextCharFormat light[4];
    QTextCharFormat dark[4];
};

const HtmlFormats& formats() {
    // Made once: a later change of the font size applies at the next start.
    static const HtmlFormats made = [] {
        HtmlFormats f;
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        const double size = clampedExpansionFontSize(
            LWDefaults::userDefaults().doubleForKeyDefaultValue(QStringLiteral("expFontSize"), 0));
        if (size > 0) {
            font.setPointSizeF(size);
        }
        QFont bold = font;
        bold.setBold(true);
        const QColor light[4] = {QColor(), QColor::fromRgbF(0, 0, 1), QColor::fromRgbF(0.8f, 0, 0),
                                 QColor::fromRgbF(0.15f, 0.45f, 0.15f)};
        const QColor dark[4] = {QColor(), QColor::fromRgbF(0.4f, 0.6f, 1),
                                QColor::fromRgbF(1, 0, 0), QColor::fromRgbF(0.15f, 0.8f, 0.15f)};
        for (int kind = 0; kind < 4; ++kind) {
            for (int appearance = 0; appearance < 2; ++appearance) {
                QTextCharFormat& format = appearance == 0 ? f.light[kind] : f.dark[kind];
                format.setFont(kind == 2 ? bold : font);
                const QColor& colour = appearance == 0 ? light[kind] : dark[kind];
                if (colour.isValid()) {
                    format.setForeground(colour);
                } else {
                    format.setForeground(QGuiApplication::palette().color(QPalette::Text));
                }
            }
        }
        return f;
    }();
    return made;
}

bool darkAppearance() {
    return Appearance::darkAppearance();
}

}  // namespace

QTextCharFormat htmlFormat(HtmlKind kind, bool dark) {
    const auto index = static_cast<int>(kind);
    return dark ? formats().dark[index] : formats().light[index];
}

HTMLFormatter::HTMLFormatter(QTextEdit* textView)
    : QSyntaxHighlighter(static_cast<QObject*>(nullptr)), textView_(textView) {}

void HTMLFormatter::formatFromToAs(qsizetype start, qsizetype end, int kind) {
    if (start >= end) {
        return;
    }
    if (kind < 0 || kind > 3) {
        Logger::logWithLevel(-1, "unknown format");
        return;
    }
    setFormat(static_cast<int>(start), static_cast<int>(end - start),
              htmlFormat(static_cast<HtmlKind>(kind), darkAppearance()));
}

void HTMLFormatter::applySyntaxColors() {
    if (!textView_) {
        return;
    }
    if (document() != textView_->document()) {
        setDocument(textView_->document());
    }
    // At once: a newly set document would be coloured only once events run.
    rehighlight();
}

void HTMLFormatter::removeSyntaxColors() {
    if (document() != nullptr) {
        setDocument(nullptr);  // takes its formats off the old document
    }
}

void HTMLFormatter::highlightBlock(const QString& text) {
    const int previous = previousBlockState();
    const HtmlScanState entering =
        previous < 0 ? HtmlScanState::Text : static_cast<HtmlScanState>(previous);
    QList<HtmlRange> ranges;
    const HtmlScanState leaving = scanHtml(text, entering, ranges);
    for (const HtmlRange& range : ranges) {
        formatFromToAs(range.start, range.end, static_cast<int>(range.kind));
    }
    // A changed state makes the highlighter colour the next line again.
    setCurrentBlockState(static_cast<int>(leaving));
}

}  // namespace editor
