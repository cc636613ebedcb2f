#include "foundation/text/RtfCodec.h"

#include <QBuffer>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QTextCharFormat>

#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>

#include "foundation/Logger.h"

namespace {

// Deeper nesting than this is not a document anyone wrote by hand or program:
// it is refused rather than followed.
constexpr int maximumDepth = 200;

// Destinations whose content is not text of the document.
bool isSkippedDestination(const QByteArray& word) {
    static const QList<QByteArray> skipped = {
        "stylesheet", "info",       "header",      "headerl",    "headerr",   "headerf",
        "footer",     "footerl",    "footerr",     "footerf",    "footnote",  "listtable",
        "listoverridetable",        "revtbl",      "rsidtbl",    "generator", "xmlnstbl",
        "themedata",  "colorschememapping",        "latentstyles",            "datastore",
        "filetbl",    "fldinst",    "object",      "nonshppict", "private",   "annotation",
        "atnid",      "atnauthor",  "pgdsctbl",    "mmathPr",    "wgrffmtfilter"};
    return skipped.contains(word);
}

int codePageForCharset(int charset) {
    switch (charset) {
        case 128: return 932;
        case 129: return 949;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        default: return 0;  // the document's code page
    }
}

QString decodeCodePage(const QByteArray& bytes, int codePage) {
    if (bytes.isEmpty()) {
        return {};
    }
    const QByteArray name = codePage == 932   ? QByteArray("Shift_JIS")
                            : codePage == 10000 ? QByteArray("macintosh")
                                                : "windows-" + QByteArray::number(codePage);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.constData(), &status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        converter = ucnv_open("windows-1252", &status);
    }
    if (U_FAILURE(status) || converter == nullptr) {
        return QString::fromLatin1(bytes);
    }
    QString result(bytes.size() * 2 + 2, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    const int32_t length =
        ucnv_toUChars(converter, reinterpret_cast<UChar*>(result.data()),
                      static_cast<int32_t>(result.size()), bytes.constData(),
                      static_cast<int32_t>(bytes.size()), &status);
    ucnv_close(converter);
    if (U_FAILURE(status)) {
        return QString::fromLatin1(bytes);
    }
    result.truncate(length);
    return result;
}

enum class Destination { Text, FontTable, ColorTable, Picture, Skip };

struct GroupState {
    QTextCharFormat format;
    Destination destination = Destination::Text;
    int unicodeSkip = 1;
    int font = -1;
};

struct RtfFont {
    QString name;
    int codePage = 0;
};

class Reader {
  public:
    explicit Reader(const QByteArray& data) : data_(data) {}

    RtfCodec::ReadResult run() {
        RtfCodec::ReadResult result;
        const QString reason = parse();
        flushBytes();
        if (reason.isEmpty()) {
            result.text = text_;
        } else if (!started_) {
            // Not RTF at all: the bytes are the text.
            result.text = AttributedString(QString::fromUtf8(data_));
            result.failureReason = reason;
        } else {
            result.text = AttributedString(text_.string());
            result.failureReason = reason;
        }
        return result;
    }

  private:
    QString parse() {
        qsizetype i = 0;
        while (i < data_.size() && (data_[i] == ' ' || data_[i] == '\r' || data_[i] == '\n' ||
                                    data_[i] == '\t')) {
            ++i;
        }
        if (!data_.mid(i, 5).startsWith("{\\rtf")) {
            return QStringLiteral("not an RTF document (no {\\rtf at the start)");
        }
        pos_ = i;
        started_ = true;
        bool closed = false;
        while (pos_ < data_.size()) {
            const char c = data_[pos_];
            if (c == '{') {
                flushBytes();
                if (stack_.size() >= maximumDepth) {
                    return QStringLiteral("groups nested deeper than %1 at byte %2")
                        .arg(maximumDepth)
                        .arg(pos_);
                }
                stack_.append(stack_.isEmpty() ? GroupState() : stack_.last());
                skipPending_ = 0;
                ++pos_;
            } else if (c == '}') {
                flushBytes();
                if (stack_.isEmpty()) {
                    return QStringLiteral("unbalanced closing brace at byte %1").arg(pos_);
                }
                endGroup();
                skipPending_ = 0;
                ++pos_;
                if (stack_.isEmpty()) {
                    closed = true;
                    break;
                }
            } else if (c == '\\') {
                const QString reason = controlSequence();
                if (!reason.isEmpty()) {
                    return reason;
                }
            } else if (c == '\r' || c == '\n') {
                ++pos_;
            } else {
                if (stack_.isEmpty()) {
                    return QStringLiteral("text outside the document at byte %1").arg(pos_);
                }
                textByte(static_cast<unsigned char>(c));
                ++pos_;
            }
        }
        if (!closed) {
            return QStringLiteral("the document ends inside %1 open group(s)").arg(stack_.size());
        }
        return {};
    }

    GroupState& state() { return stack_.last(); }

    void endGroup() {
        const GroupState ending = stack_.takeLast();
        if (ending.destination == Destination::Picture &&
            (stack_.isEmpty() || stack_.last().destination != Destination::Picture)) {
            finishPicture();
        }
        if (ending.destination == Destination::FontTable && !fontName_.isEmpty()) {
            finishFontName();
        }
    }

    void textByte(unsigned char byte) {
        if (skipPending_ > 0) {
            --skipPending_;
            return;
        }
        switch (state().destination) {
            case Destination::Text:
                pendingBytes_.append(static_cast<char>(byte));
                break;
            case Destination::FontTable:
                if (byte == ';') {
                    finishFontName();
                } else {
                    fontName_.append(QChar(byte));
                }
                break;
            case Destination::ColorTable:
                if (byte == ';') {
                    colors_.append(currentColor_);
                    currentColor_.reset();
                }
                break;
            case Destination::Picture:
                pictureHex_.append(static_cast<char>(byte));
                break;
            case Destination::Skip:
                break;
        }
    }

    void finishFontName() {
        const int codePage = fonts_.value(currentFontNumber_).codePage;
        fonts_[currentFontNumber_] = RtfFont{fontName_.trimmed(), codePage};
        fontName_.clear();
    }

    int currentCodePage() {
        if (!stack_.isEmpty() && state().font >= 0) {
            const int fontPage = fonts_.value(state().font).codePage;
            if (fontPage != 0) {
                return fontPage;
            }
        }
        return documentCodePage_;
    }

    void flushBytes() {
        if (pendingBytes_.isEmpty() || stack_.isEmpty()) {
            pendingBytes_.clear();
            return;
        }
        appendText(decodeCodePage(pendingBytes_, currentCodePage()));
        pendingBytes_.clear();
    }

    void appendText(const QString& text) {
        if (stack_.isEmpty() || text.isEmpty()) {
            return;
        }
        if (state().destination == Destination::Text) {
            text_.append(text, state().format);
        } else if (state().destination == Destination::FontTable) {
            fontName_.append(text);
        }
    }

    void appendCharacter(char16_t c) {
        flushBytes();
        appendText(QString(QChar(c)));
    }

    // Reads one control word or symbol at pos_ (a backslash).
    QString controlSequence() {
        const qsizetype start = pos_;
        ++pos_;
        if (pos_ >= data_.size()) {
            return QStringLiteral("the document ends in a control word at byte %1").arg(start);
        }
        if (stack_.isEmpty()) {
            return QStringLiteral("control word outside the document at byte %1").arg(start);
        }
        const char c = data_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            return controlSymbol(c, start);
        }
        const qsizetype wordStart = pos_;
        while (pos_ < data_.size() && std::isalpha(static_cast<unsigned char>(data_[pos_])) &&
               pos_ - wordStart < 32) {
            ++pos_;
        }
        const QByteArray word = data_.mid(wordStart, pos_ - wordStart);
        std::optional<long> parameter;
        if (pos_ < data_.size() &&
            (data_[pos_] == '-' || std::isdigit(static_cast<unsigned char>(data_[pos_])))) {
            const qsizetype numberStart = pos_;
            ++pos_;
            while (pos_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_[pos_])) &&
                   pos_ - numberStart < 11) {
                ++pos_;
            }
            bool ok = false;
            const long value = data_.mid(numberStart, pos_ - numberStart).toLong(&ok);
            if (ok) {
                parameter = value;
            }
        }
        if (pos_ < data_.size() && data_[pos_] == ' ') {
            ++pos_;
        }
        if (word == "bin") {
            // Binary data of the given length follows the control word.
            const long length = parameter.value_or(0);
            if (length < 0 || length > data_.size() - pos_) {
                return QStringLiteral("binary data runs past the end at byte %1").arg(start);
            }
            if (state().destination == Destination::Picture) {
                pictureBinary_.append(data_.mid(pos_, length));
            }
            pos_ += length;
            return {};
        }
        if (skipPending_ > 0) {
            --skipPending_;
            return {};
        }
        controlWord(word, parameter);
        return {};
    }

    QString controlSymbol(char c, qsizetype start) {
        switch (c) {
            case '\\':
            case '{':
            case '}':
                textByte(static_cast<unsigned char>(c));
                return {};
            case '\'': {
                if (pos_ + 2 > data_.size()) {
                    return QStringLiteral("the document ends in a \\' escape at byte %1").arg(start);
                }
                bool ok = false;
                const int value = data_.mid(pos_, 2).toInt(&ok, 16);
                pos_ += 2;
                if (ok) {
                    textByte(static_cast<unsigned char>(value));
                }
                return {};
            }
            case '*':
                // The group is a destination this reader may not know: it is
                // skipped unless its first word names one that it does.
                ignorableStart_ = true;
                return {};
            case '~':
                if (skipPending_ > 0) {
                    --skipPending_;
                } else {
                    appendCharacter(0x00A0);
                }
                return {};
            case '_':
                if (skipPending_ > 0) {
                    --skipPending_;
                } else {
                    appendCharacter(0x2011);
                }
                return {};
            case '-':
                if (skipPending_ > 0) {
                    --skipPending_;
                }
                return {};
            case '\r':
            case '\n':
                appendCharacter(u'\n');
                return {};
            default:
                if (skipPending_ > 0) {
                    --skipPending_;
                }
                return {};
        }
    }

    void setDestination(Destination destination) {
        flushBytes();
        state().destination = destination;
    }

    void controlWord(const QByteArray& word, std::optional<long> parameter) {
        const bool ignorable = ignorableStart_;
        ignorableStart_ = false;
        GroupState& s = state();
        const long p = parameter.value_or(1);
        if (s.destination == Destination::Skip) {
            return;
        }
        if (word == "fonttbl") {
            setDestination(Destination::FontTable);
        } else if (word == "colortbl") {
            setDestination(Destination::ColorTable);
            currentColor_.reset();
        } else if (word == "pict") {
            setDestination(Destination::Picture);
            pictureHex_.clear();
            pictureBinary_.clear();
            pictureKind_.clear();
        } else if (word == "shppict" || word == "fldrslt" || word == "field") {
            // Their content is the document's own text or picture.
        } else if (isSkippedDestination(word) || ignorable) {
            setDestination(Destination::Skip);
        } else if (s.destination == Destination::FontTable) {
            if (word == "f") {
                if (!fontName_.isEmpty()) {
                    finishFontName();
                }
                currentFontNumber_ = static_cast<int>(p);
            } else if (word == "fcharset") {
                fonts_[currentFontNumber_].codePage = codePageForCharset(static_cast<int>(p));
            }
        } else if (s.destination == Destination::ColorTable) {
            const int value = static_cast<int>(std::clamp(p, 0L, 255L));
            QColor color = currentColor_.value_or(QColor(0, 0, 0));
            if (word == "red") {
                color.setRed(value);
            } else if (word == "green") {
                color.setGreen(value);
            } else if (word == "blue") {
                color.setBlue(value);
            } else {
                return;
            }
            currentColor_ = color;
        } else if (s.destination == Destination::Picture) {
            if (word == "pngblip" || word == "jpegblip" || word == "dibitmap" ||
                word == "wbitmap" || word == "emfblip" || word == "wmetafile" ||
                word == "macpict") {
                pictureKind_ = word;
            }
        } else {
            textControlWord(word, parameter);
        }
    }

    void textControlWord(const QByteArray& word, std::optional<long> parameter) {
        GroupState& s = state();
        const long p = parameter.value_or(1);
        const bool on = !parameter || *parameter != 0;
        if (word == "par" || word == "line" || word == "sect" || word == "page") {
            appendCharacter(u'\n');
        } else if (word == "tab") {
            appendCharacter(u'\t');
        } else if (word == "u") {
            long value = parameter.value_or(0);
            if (value < 0) {
                value += 65536;
            }
            appendCharacter(static_cast<char16_t>(value & 0xFFFF));
            skipPending_ = s.unicodeSkip;
        } else if (word == "uc") {
            s.unicodeSkip = static_cast<int>(std::clamp(p, 0L, 16L));
        } else if (word == "ansicpg") {
            documentCodePage_ = static_cast<int>(p);
        } else if (word == "mac") {
            documentCodePage_ = 10000;
        } else if (word == "emdash") {
            appendCharacter(0x2014);
        } else if (word == "endash") {
            appendCharacter(0x2013);
        } else if (word == "emspace") {
            appendCharacter(0x2003);
        } else if (word == "enspace") {
            appendCharacter(0x2002);
        } else if (word == "bullet") {
            appendCharacter(0x2022);
        } else if (word == "lquote") {
            appendCharacter(0x2018);
        } else if (word == "rquote") {
            appendCharacter(0x2019);
        } else if (word == "ldblquote") {
            appendCharacter(0x201C);
        } else if (word == "rdblquote") {
            appendCharacter(0x201D);
        } else {
            formatControlWord(word, parameter, on);
        }
    }

    void formatControlWord(const QByteArray& word, std::optional<long> parameter, bool on) {
        GroupState& s = state();
        const long p = parameter.value_or(0);
        QTextCharFormat changed = s.format;
        if (word == "plain") {
            changed = QTextCharFormat();
            s.font = -1;
        } else if (word == "b") {
            changed.setFontWeight(on ? QFont::Bold : QFont::Normal);
        } else if (word == "i") {
            changed.setFontItalic(on);
        } else if (word == "ul") {
            changed.setFontUnderline(on);
        } else if (word == "ulnone") {
            changed.setFontUnderline(false);
        } else if (word == "strike") {
            changed.setFontStrikeOut(on);
        } else if (word == "f") {
            s.font = static_cast<int>(p);
            const QString name = fonts_.value(s.font).name;
            if (!name.isEmpty()) {
                changed.setFontFamilies(QStringList{name});
            }
        } else if (word == "fs") {
            if (p > 0 && p <= 3276) {
                changed.setFontPointSize(static_cast<double>(p) / 2.0);
            }
        } else if (word == "cf") {
            if (p > 0 && p < colors_.size() && colors_[p]) {
                changed.setForeground(QBrush(*colors_[p]));
            } else {
                changed.clearForeground();
            }
        } else if (word == "cb" || word == "highlight" || word == "chcbpat") {
            if (p > 0 && p < colors_.size() && colors_[p]) {
                changed.setBackground(QBrush(*colors_[p]));
            } else {
                changed.clearBackground();
            }
        } else {
            return;  // paragraph layout and everything else this text cannot hold
        }
        if (changed != s.format) {
            flushBytes();
            s.format = changed;
        }
    }

    void finishPicture() {
        QByteArray bytes = pictureBinary_;
        if (bytes.isEmpty()) {
            QByteArray hex;
            hex.reserve(pictureHex_.size());
            for (char c : pictureHex_) {
                if (std::isxdigit(static_cast<unsigned char>(c))) {
                    hex.append(c);
                }
            }
            bytes = QByteArray::fromHex(hex);
        }
        pictureHex_.clear();
        pictureBinary_.clear();
        const char* format = pictureKind_ == "pngblip" ? "PNG" : pictureKind_ == "jpegblip" ? "JPEG" : nullptr;
        QImage image;
        if (format == nullptr || !image.loadFromData(bytes, format)) {
            Logger::logWithLevel(Logger::Warning, "RTF picture of kind %@ (%@ bytes) skipped",
                                 QString::fromLatin1(pictureKind_), bytes.size());
            return;
        }
        if (std::strcmp(format, "PNG") != 0) {
            QBuffer buffer(&bytes);
            bytes.clear();
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        if (stack_.isEmpty()) {
            return;
        }
        QTextCharFormat attachment = stack_.last().format;
        attachment.setProperty(AttributedString::AttachmentFileName, QStringLiteral("picture.png"));
        attachment.setProperty(AttributedString::AttachmentData, bytes);
        attachment.setProperty(AttributedString::AttachmentImage, image);
        flushBytes();
        if (stack_.last().destination == Destination::Text) {
            text_.append(QString(AttributedString::attachmentCharacter), attachment);
        }
    }

    const QByteArray& data_;
    qsizetype pos_ = 0;
    bool started_ = false;
    QList<GroupState> stack_;
    AttributedString text_;
    QByteArray pendingBytes_;
    int documentCodePage_ = 1252;
    int skipPending_ = 0;
    bool ignorableStart_ = false;
    QMap<int, RtfFont> fonts_;
    int currentFontNumber_ = 0;
    QString fontName_;
    QList<std::optional<QColor>> colors_;
    std::optional<QColor> currentColor_;
    QByteArray pictureHex_;
    QByteArray pictureBinary_;
    QByteArray pictureKind_;
};

// --- Writing ----------------------------------------------------------------

QString familyOf(const QTextCharFormat& format) {
    if (format.hasProperty(QTextFormat::FontFamilies)) {
        const QStringList families = format.fontFamilies().toStringList();
        if (!families.isEmpty()) {
            return families.first();
        }
    }
    if (format.hasProperty(QTextFormat::FontFamily)) {
        return format.property(QTextFormat::FontFamily).toString();
    }
    return {};
}

std::optional<QColor> colorOf(const QTextCharFormat& format, int property) {
    if (!format.hasProperty(property)) {
        return std::nullopt;
    }
    const QBrush brush = format.brushProperty(property);
    if (brush.style() == Qt::NoBrush) {
        return std::nullopt;
    }
    QColor color = brush.color().toRgb();
    color.setAlpha(255);
    return color;
}

void appendEscaped(QByteArray& out, const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out.append('\\').append(static_cast<char>(u));
        } else if (u == '\n') {
            out.append("\\par\n");
        } else if (u == '\t') {
            out.append("\\tab ");
        } else if (u >= 0x20 && u < 0x7F) {
            out.append(static_cast<char>(u));
        } else {
            out.append("\\u").append(QByteArray::number(static_cast<int16_t>(u))).append('?');
        }
    }
}

void appendPicture(QByteArray& out, const QTextCharFormat& format) {
    QByteArray png = format.property(AttributedString::AttachmentData).toByteArray();
    QImage image = format.property(AttributedString::AttachmentImage).value<QImage>();
    if (image.isNull() && !png.isEmpty()) {
        image.loadFromData(png);
    }
    if (!png.startsWith("\x89PNG") && !image.isNull()) {
        png.clear();
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    if (png.isEmpty()) {
        return;
    }
    out.append("{\\pict\\pngblip\\picw")
        .append(QByteArray::number(image.width()))
        .append("\\pich")
        .append(QByteArray::number(image.height()))
        .append('\n');
    const QByteArray hex = png.toHex();
    for (qsizetype i = 0; i < hex.size(); i += 128) {
        out.append(hex.mid(i, 128)).append('\n');
    }
    out.append('}');
}

}  // namespace

namespace RtfCodec {

bool looksLikeRtf(const QByteArray& data) {
    return data.trimmed().startsWith("{\\rtf");
}

ReadResult read(const QByteArray& rtf) {
    ReadResult result = Reader(rtf).run();
    if (!result.ok()) {
        Logger::logWithLevel(Logger::Warning, "RTF of %@ bytes read as plain text: %@", rtf.size(),
                             result.failureReason);
    }
    return result;
}

QByteArray write(const AttributedString& text) {
    const QList<AttributedString::Run> runs = text.runs();
    QStringList families;
    QList<QColor> colors;
    for (const AttributedString::Run& run : runs) {
        const QString family = familyOf(run.format);
        if (!family.isEmpty() && !families.contains(family)) {
            families.append(family);
        }
        for (int property : {int(QTextFormat::ForegroundBrush), int(QTextFormat::BackgroundBrush)}) {
            if (const std::optional<QColor> color = colorOf(run.format, property)) {
                if (!colors.contains(*color)) {
                    colors.append(*color);
                }
            }
        }
    }
    QByteArray out("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n");
    out.append("{\\fonttbl");
    for (qsizetype i = 0; i < families.size(); ++i) {
        out.append("{\\f").append(QByteArray::number(i)).append("\\fnil\\fcharset0 ");
        QByteArray name;
        appendEscaped(name, families[i]);
        out.append(name.replace(';', "")).append(";}");
    }
    out.append("}\n{\\colortbl;");
    for (const QColor& color : colors) {
        out.append("\\red").append(QByteArray::number(color.red()));
        out.append("\\green").append(QByteArray::number(color.green()));
        out.append("\\blue").append(QByteArray::number(color.blue())).append(';');
    }
    out.append("}\n");
    for (const AttributedString::Run& run : runs) {
        const QTextCharFormat& f = run.format;
        QByteArray words;
        const QString family = familyOf(f);
        if (!family.isEmpty()) {
            words.append("\\f").append(QByteArray::number(families.indexOf(family)));
        }
        if (f.hasProperty(QTextFormat::FontPointSize)) {
            words.append("\\fs").append(
                QByteArray::number(static_cast<int>(std::lround(f.fontPointSize() * 2.0))));
        }
        if (f.hasProperty(QTextFormat::FontWeight)) {
            words.append(f.fontWeight() >= QFont::DemiBold ? "\\b" : "\\b0");
        }
        if (f.hasProperty(QTextFormat::FontItalic)) {
            words.append(f.fontItalic() ? "\\i" : "\\i0");
        }
        if (f.hasProperty(QTextFormat::TextUnderlineStyle) ||
            f.hasProperty(QTextFormat::FontUnderline)) {
            words.append(f.fontUnderline() ? "\\ul" : "\\ulnone");
        }
        if (f.hasProperty(QTextFormat::FontStrikeOut)) {
            words.append(f.fontStrikeOut() ? "\\strike" : "\\strike0");
        }
        if (const std::optional<QColor> color = colorOf(f, QTextFormat::ForegroundBrush)) {
            words.append("\\cf").append(QByteArray::number(colors.indexOf(*color) + 1));
        }
        if (const std::optional<QColor> color = colorOf(f, QTextFormat::BackgroundBrush)) {
            words.append("\\cb").append(QByteArray::number(colors.indexOf(*color) + 1));
        }
        out.append('{').append(words);
        if (!words.isEmpty()) {
            out.append(' ');
        }
        const QString piece = text.string().mid(run.range.location, run.range.length);
        if (f.hasProperty(AttributedString::AttachmentData) ||
            f.hasProperty(AttributedString::AttachmentImage)) {
            for (QChar c : piece) {
                if (c == AttributedString::attachmentCharacter) {
                    appendPicture(out, f);
                } else {
                    appendEscaped(out, QString(c));
                }
            }
        } else {
            appendEscaped(out, piece);
        }
        out.append('}');
    }
    out.append("}\n");
    return out;
}

}  // namespace RtfCodec
