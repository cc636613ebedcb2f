#include "foundation/text/AttributedString.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>

Q_DECLARE_LOGGING_CATEGORY(lcText)

namespace {

bool isBelowBlank(QChar c) {
    return c.unicode() < 0x21;
}

bool isWordSeparator(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x21 || u == 0xA0 || (u >= 0x2002 && u <= 0x200A) || u == 0x2028 || u == 0x2029 ||
           u == 0x202F || u == 0x0085 || u == 0x3000 || c.isPunct();
}

bool hasFont(const QTextCharFormat& format) {
    return format.hasProperty(QTextFormat::FontFamilies) ||
           format.hasProperty(QTextFormat::FontPointSize) ||
           format.hasProperty(QTextFormat::FontPixelSize) ||
           format.hasProperty(QTextFormat::FontWeight) ||
           format.hasProperty(QTextFormat::FontItalic);
}

QString upper(const QString& text) {
    return text.toUpper();
}
QString lower(const QString& text) {
    return text.toLower();
}

// The next position at or after `from` holding `wanted` outside a backslash
// escape, with the escape state carried from `escaped`; -1 when none.
qsizetype findUnescaped(const QString& text, qsizetype from, QChar wanted) {
    bool escaped = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            escaped = !escaped;
            continue;
        }
        if (!escaped && c == wanted) {
            return i;
        }
        escaped = false;
    }
    return -1;
}

}  // namespace

AttributedString::AttributedString(const QString& text, const QTextCharFormat& format)
    : text_(text), formats_(text.size(), format) {}

AttributedString AttributedString::fromDocument(const QTextDocument& document) {
    AttributedString result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin()) {
            result.append(QStringLiteral("\n"), block.charFormat());
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid()) {
                result.append(fragment.text(), fragment.charFormat());
            }
        }
    }
    return result;
}

QTextCharFormat AttributedString::formatAt(qsizetype index) const {
    return index >= 0 && index < formats_.size() ? formats_[index] : QTextCharFormat();
}

QList<AttributedString::Run> AttributedString::runs() const {
    QList<Run> result;
    for (qsizetype i = 0; i < formats_.size(); ++i) {
        if (!result.isEmpty() && sameFormat(result.last().format, formats_[i])) {
            ++result.last().range.length;
        } else {
            result.append(Run{Range{i, 1}, formats_[i]});
        }
    }
    return result;
}

void AttributedString::append(const AttributedString& other) {
    text_ += other.text_;
    formats_ += other.formats_;
}

void AttributedString::append(const QString& text, const QTextCharFormat& format) {
    text_ += text;
    formats_.insert(formats_.size(), text.size(), format);
}

bool AttributedString::operator==(const AttributedString& other) const {
    return text_ == other.text_ && sameFormats(formats_, other.formats_);
}

bool AttributedString::sameFormat(const QTextCharFormat& a, const QTextCharFormat& b) {
    // Formats copied from one another share their data: the quick answer.
    return a == b || (a.type() == b.type() && a.properties() == b.properties());
}

bool AttributedString::sameFormats(const QList<QTextCharFormat>& a, const QList<QTextCharFormat>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Within a run both sides repeat the pair just compared.
        if (a[i] == b[i] || (i > 0 && a[i] == a[i - 1] && b[i] == b[i - 1])) {
            continue;
        }
        if (!sameFormat(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

AttributedString AttributedString::attributedStringWithImage(const QImage& image) {
    // The picture travels with the text as a file. Qt writes PNG everywhere
    // (its TIFF writer is an optional plug-in), so the file is a PNG.
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QTextCharFormat format;
    format.setProperty(AttachmentFileName, QStringLiteral("picture.png"));
    format.setProperty(AttachmentData, data);
    format.setProperty(AttachmentImage, image);
    return AttributedString(QString(attachmentCharacter), format);
}

AttributedString AttributedString::attributedStringForDrawingWithImage(const QImage& image) {
    QTextCharFormat format;
    format.setProperty(AttachmentImage, image);
    return AttributedString(QString(attachmentCharacter), format);
}

void AttributedString::writeToDocument(QTextDocument& document) const {
    document.clear();
    QTextCursor cursor(&document);
    int imageNumber = 0;
    for (const Run& run : runs()) {
        const QString piece = text_.mid(run.range.location, run.range.length);
        if (run.format.hasProperty(AttachmentImage)) {
            // Each attachment character becomes the picture itself.
            const QImage image = run.format.property(AttachmentImage).value<QImage>();
            for (qsizetype k = 0; k < piece.size(); ++k) {
                const QString name = QStringLiteral("attachment%1").arg(++imageNumber);
                document.addResource(QTextDocument::ImageResource, QUrl(name), image);
                QTextImageFormat imageFormat;
                imageFormat.setName(name);
                cursor.insertImage(imageFormat);
            }
            continue;
        }
        cursor.insertText(piece, run.format);
    }
}

QString AttributedString::htmlRepresentation() const {
    QTextDocument document;
    writeToDocument(document);
    const QString html = document.toHtml();
    // Only what stands inside the body: no doctype, html, head or body.
    static const QRegularExpression body(QStringLiteral("<body[^>]*>(.*)</body>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = body.match(html);
    return match.hasMatch() ? match.captured(1) : QString();
}

void AttributedString::copyToClipboard() const {
    qCDebug(lcText) << "copy text view to clipboard";
    QTextDocument document;
    writeToDocument(document);
    auto* mime = new QMimeData;
    mime->setHtml(document.toHtml());
    mime->setText(document.toPlainText());
    QGuiApplication::clipboard()->setMimeData(mime);
}

AttributedString AttributedString::withRunsMapped(QString (*map)(const QString&)) const {
    AttributedString result;
    for (const Run& run : runs()) {
        result.append(map(text_.mid(run.range.location, run.range.length)), run.format);
    }
    return result;
}

AttributedString AttributedString::uppercaseAttributedString() const {
    return withRunsMapped(upper);
}
AttributedString AttributedString::lowercaseAttributedString() const {
    return withRunsMapped(lower);
}

AttributedString AttributedString::capitalizedAttributedString() const {
    const AttributedString lowered = lowercaseAttributedString();
    AttributedString result;
    bool wordStart = true;
    for (qsizetype i = 0; i < lowered.text_.size(); ++i) {
        const QChar c = lowered.text_[i];
        QString piece(c);
        if (c.isSurrogate()) {
            // Letters outside the basic plane are never capitalised.
            wordStart = false;
        } else if (isWordSeparator(c)) {
            wordStart = true;
        } else {
            if (wordStart) {
                piece = QString(c).toUpper();
            }
            wordStart = false;
        }
        result.append(piece, lowered.formats_[i]);
    }
    return result;
}

AttributedString AttributedString::repeated(qsizetype count) const {
    if (count <= 0) {
        return {};
    }
    if (count == 1) {
        return *this;
    }
    AttributedString result = repeated(count / 2);
    result.append(result);
    if (count % 2 == 1) {
        result.append(*this);
    }
    return result;
}

AttributedString AttributedString::attributedStringWithMarkdown() const {
    AttributedString copy = *this;
    copy.formatWithMarkdown();
    return copy;
}

void AttributedString::replace(qsizetype start, qsizetype length, const QString& text,
                               const QTextCharFormat& format) {
    text_.replace(start, length, text);
    formats_.remove(start, length);
    formats_.insert(start, text.size(), format);
}

void AttributedString::remove(qsizetype start, qsizetype length) {
    text_.remove(start, length);
    formats_.remove(start, length);
}

void AttributedString::setLink(qsizetype start, qsizetype length, const QString& url) {
    // A target that is no URL leaves the text without brackets and without link.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) {
        return;
    }
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(url);
    for (qsizetype i = start; i < start + length; ++i) {
        formats_[i] = format;
    }
}

std::optional<QString> AttributedString::linkOf(const QTextCharFormat& format) {
    if (!format.isAnchor() || format.anchorHref().isEmpty()) {
        return std::nullopt;
    }
    return format.anchorHref();
}

int AttributedString::replaceOccurrencesOfStringWithStringOptions(const QString& search,
                                                                  const QString& replacement,
                                                                  Qt::CaseSensitivity options) {
    if (search.isEmpty()) {
        return 0;
    }
    qsizetype from = 0;
    while (from < text_.size()) {
        const qsizetype found = text_.indexOf(search, from, options);
        if (found < 0) {
            break;
        }
        replace(found, search.size(), replacement, formats_[found]);
        from = found + replacement.size();
    }
    return 0;
}

void AttributedString::applyTraitsToRange(FontTrait trait, Range range) {
    const qsizetype start = std::clamp<qsizetype>(range.location, 0, text_.size());
    const qsizetype end = std::clamp<qsizetype>(range.location + range.length, start, text_.size());
    for (qsizetype i = start; i < end; ++i) {
        if (!hasFont(formats_[i])) {
            continue;
        }
        QTextCharFormat converted = formats_[i];
        if (trait == FontTrait::bold) {
            converted.setFontWeight(QFont::Bold);
        } else {
            converted.setFontItalic(true);
        }
        formats_[i] = converted;
    }
}

void AttributedString::convertRangeToUpperCase(Range& range) {
    const qsizetype start = std::clamp<qsizetype>(range.location, 0, text_.size());
    const qsizetype end = std::clamp<qsizetype>(range.location + range.length, start, text_.size());
    AttributedString inside;
    for (qsizetype i = start; i < end; ++i) {
        inside.append(QString(text_[i]), formats_[i]);
    }
    const AttributedString upperInside = inside.uppercaseAttributedString();
    text_.replace(start, end - start, upperInside.text_);
    formats_.remove(start, end - start);
    for (qsizetype k = 0; k < upperInside.formats_.size(); ++k) {
        formats_.insert(start + k, upperInside.formats_[k]);
    }
    range = Range{start, upperInside.length()};
}

void AttributedString::replaceCharacterAtIndex(qsizetype index, QChar character) {
    if (index >= 0 && index < text_.size()) {
        text_[index] = character;
    }
}

void AttributedString::formatWithMarkdown() {
    process_markdown_automaticLinks();
    process_markdown_bracketLinks();
    process_markdown_emphasis();
    process_markdown_escapeCharacters();
}

void AttributedString::process_markdown_automaticLinks() {
    qsizetype start = -1;
    qsizetype i = 0;
    while (i < text_.size()) {
        const QChar c = text_[i];
        if (c == QLatin1Char('<')) {
            start = i + 1;
        } else if (isBelowBlank(c)) {
            start = -1;
        } else if (c == QLatin1Char('>') && start >= 0) {
            const QString candidate = text_.mid(start, i - start);
            qsizetype p = candidate.indexOf(QLatin1Char(':'));
            bool mail = false;
            if (p < 0) {
                p = candidate.indexOf(QLatin1Char('@'));
                mail = true;
            }
            const bool isLink = p >= 1 && p + 3 < candidate.size() &&
                                candidate.indexOf(QLatin1Char('.'), p + 2) >= 0;
            if (isLink) {
                remove(i, 1);
                remove(start - 1, 1);
                setLink(start - 1, candidate.size(),
                        mail ? QStringLiteral("mailto:") + candidate : candidate);
                i = start - 1 + candidate.size();
                start = -1;
                continue;
            }
            start = -1;
        }
        ++i;
    }
}

QMap<QString, QVariantMap> AttributedString::collect_markdown_url_definitions() {
    QMap<QString, QVariantMap> definitions;
    qsizetype lineStart = 0;
    while (lineStart < text_.size()) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < text_.size() && text_[lineEnd] != QLatin1Char('\r') &&
               text_[lineEnd] != QLatin1Char('\n')) {
            ++lineEnd;
        }
        if (lineEnd >= text_.size()) {
            break;  // a last line without a line break is never a definition
        }
        const qsizetype breakLength =
            (text_[lineEnd] == QLatin1Char('\r') && lineEnd + 1 < text_.size() &&
             text_[lineEnd + 1] == QLatin1Char('\n'))
                ? 2
                : 1;
        const QString line = text_.mid(lineStart, lineEnd - lineStart);
        std::optional<QVariantMap> entry;
        if (line.size() >= 6) {
            qsizetype k = 0;
            while (k < 3 && line[k] == QLatin1Char(' ')) {
                ++k;
            }
            const qsizetype close = line.indexOf(QLatin1String("]:"), k + 1);
            if (line[k] == QLatin1Char('[') && close > k) {
                const QString key = line.mid(k + 1, close - k - 1);
                qsizetype t = close + 2;
                if (t < line.size() &&
                    (line[t] == QLatin1Char(' ') || line[t] == QLatin1Char('\t'))) {
                    while (t < line.size() &&
                           (line[t] == QLatin1Char(' ') || line[t] == QLatin1Char('\t'))) {
                        ++t;
                    }
                    qsizetype targetEnd = t;
                    while (targetEnd < line.size() && !isBelowBlank(line[targetEnd])) {
                        ++targetEnd;
                    }
                    if (targetEnd > t) {
                        QVariantMap map{{QStringLiteral("key"), key},
                                        {QStringLiteral("url"), line.mid(t, targetEnd - t)}};
                        QString title = line.mid(targetEnd);
                        qsizetype a = 0;
                        qsizetype b = title.size();
                        while (a < b && (isBelowBlank(title[a]) || title[a].unicode() == 0xA0))
                            ++a;
                        while (b > a &&
                               (isBelowBlank(title[b - 1]) || title[b - 1].unicode() == 0xA0))
                            --b;
                        title = title.mid(a, b - a);
                        if (!title.isEmpty()) {
                            if (title.size() >= 2 && ((title.front() == QLatin1Char('(') &&
                                                       title.back() == QLatin1Char(')')) ||
                                                      (title.front() == QLatin1Char('\'') &&
                                                       title.back() == QLatin1Char('\'')) ||
                                                      (title.front() == QLatin1Char('"') &&
                                                       title.back() == QLatin1Char('"')))) {
                                title = title.mid(1, title.size() - 2);
                            }
                            map.insert(QStringLiteral("title"), title);
                        }
                        entry = map;
                    }
                }
            }
        }
        if (entry) {
            definitions.insert(entry->value(QStringLiteral("key")).toString().toLower(), *entry);
            // The whole line goes, with its break (both units of CR LF).
            remove(lineStart, lineEnd - lineStart + breakLength);
            continue;
        }
        lineStart = lineEnd + breakLength;
    }
    return definitions;
}

void AttributedString::process_markdown_bracketLinks() {
    const QMap<QString, QVariantMap> definitions = collect_markdown_url_definitions();
    qCDebug(lcText) << "linkDict =" << definitions.keys();
    bool escaped = false;
    qsizetype linkStart = -1;
    qsizetype i = 0;
    while (i < text_.size()) {
        const QChar c = text_[i];
        if (c == QLatin1Char('\\')) {
            escaped = !escaped;
            ++i;
            continue;
        }
        if (escaped) {
            escaped = false;
            ++i;
            continue;
        }
        if (c == QLatin1Char('[')) {
            linkStart = i + 1;
        } else if (c == QLatin1Char(']') && linkStart >= 0 && i + 1 < text_.size() &&
                   (text_[i + 1] == QLatin1Char('(') || text_[i + 1] == QLatin1Char('['))) {
            const bool inline_ = text_[i + 1] == QLatin1Char('(');
            const qsizetype close =
                findUnescaped(text_, i + 2, inline_ ? QLatin1Char(')') : QLatin1Char(']'));
            const qsizetype textLength = i - linkStart;
            std::optional<QString> url;
            if (close >= 0) {
                const QString target = text_.mid(i + 2, close - i - 2);
                if (inline_) {
                    url = target;
                } else {
                    const QString reference =
                        target.isEmpty() ? text_.mid(linkStart, textLength) : target;
                    const auto found = definitions.constFind(reference.toLower());
                    if (found != definitions.constEnd()) {
                        url = found->value(QStringLiteral("url")).toString();
                    }
                }
            }
            if (url) {
                remove(i, close - i + 1);
                remove(linkStart - 1, 1);
                setLink(linkStart - 1, textLength, *url);
                i = linkStart - 1 + textLength;
                linkStart = -1;
                continue;
            }
            linkStart = -1;
        }
        ++i;
    }
}

void AttributedString::process_markdown_emphasis() {
    struct Emphasis {
        qsizetype open = -1;
        QChar marker;
    };
    Emphasis bold;
    Emphasis italic;
    bool escaped = false;
    qsizetype i = 0;
    while (i < text_.size()) {
        const QChar c = text_[i];
        if (c == QLatin1Char('\\')) {
            escaped = !escaped;
            ++i;
            continue;
        }
        if (escaped || (c != QLatin1Char('*') && c != QLatin1Char('_'))) {
            escaped = false;
            ++i;
            continue;
        }
        const bool doubled = i + 1 < text_.size() && text_[i + 1] == c;
        const qsizetype width = doubled ? 2 : 1;
        const bool spaceBefore = i == 0 || isBelowBlank(text_[i - 1]);
        const bool spaceAfter = i + width >= text_.size() || isBelowBlank(text_[i + width]);
        if (spaceBefore && spaceAfter) {
            i += width;
            continue;
        }
        Emphasis& kind = doubled ? bold : italic;
        Emphasis& other = doubled ? italic : bold;
        if (kind.open < 0) {
            kind.open = i;
            kind.marker = c;
            i += width;
            continue;
        }
        if (c != kind.marker) {
            i += width;
            continue;
        }
        // Close: both markers go, the text between them takes the trait.
        const qsizetype contentStart = kind.open + width;
        const qsizetype contentLength = i - contentStart;
        // The other kind's opening moves with the removed markers.
        if (other.open > i) {
            other.open -= 2 * width;
        } else if (other.open > kind.open) {
            other.open -= width;
        }
        remove(i, width);
        remove(kind.open, width);
        if (contentLength > 0) {
            applyTraitsToRange(doubled ? FontTrait::bold : FontTrait::italic,
                               Range{kind.open, contentLength});
        }
        i = kind.open + contentLength;
        kind.open = -1;
    }
}

void AttributedString::process_markdown_escapeCharacters() {
    static const QString escapable = QStringLiteral("\\`*_{}[]()#+-.!");
    qsizetype i = 0;
    while (i + 1 < text_.size()) {
        if (text_[i] == QLatin1Char('\\') && escapable.contains(text_[i + 1])) {
            remove(i, 1);
        }
        ++i;
    }
}
