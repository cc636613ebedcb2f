#include "keystroke/ExpansionPieces.h"

#include <QBuffer>
#include <QDir>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <mutex>

#include "expansion/ExpansionMarks.h"
#include "foundation/Logger.h"
#include "keystroke/LWKeyGenerator.h"
#include "keystroke/LWPostingQueue.h"

namespace keystroke {

namespace {

constexpr double kMaximumDelay = 5.0;
constexpr int kMaximumKeyRepeat = 1000;

struct TypeabilityCheck {
    std::mutex mutex;
    std::function<bool(const QString&)> check;
};
TypeabilityCheck& typeability() {
    static TypeabilityCheck* const shared = new TypeabilityCheck;
    return *shared;
}

QString withLineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

QString tildeExpanded(const QString& path) {
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

struct NamedKey {
    const char* name;
    int code;
};
constexpr NamedKey kNamedKeys[] = {{"tab", 48},  {"return", 36}, {"enter", 76}, {"esc", 53},
                                   {"left", 123}, {"right", 124}, {"up", 126},   {"down", 125}};

std::optional<int> namedKeyCode(const QString& meaning) {
    for (const NamedKey& key : kNamedKeys) {
        if (meaning == QLatin1String(key.name))
            return key.code;
    }
    return std::nullopt;
}

QString htmlToPlainText(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

}  // namespace

// --- Clipboard contents -------------------------------------------------------

PieceClipboard plainTextContents(const QString& text) {
    PieceClipboard contents;
    contents.immediate[ClipboardTypes::plain] = text.toUtf8();
    contents.immediate[ClipboardTypes::plainUtf8] = text.toUtf8();
    return contents;
}

PieceClipboard fileContents(const QString& path) {
    const QByteArray url = QUrl::fromLocalFile(path).toEncoded();
    PieceClipboard contents;
    contents.immediate[ClipboardTypes::uriList] = url + "\r\n";
    contents.immediate[ClipboardTypes::gnomeFiles] = "copy\n" + url;
    contents.immediate[ClipboardTypes::plain] = path.toUtf8();
    return contents;
}

PieceClipboard webPageContents(const QByteArray& html, const QString& address) {
    const QString source = QString::fromUtf8(html);
    PieceClipboard contents = plainTextContents(htmlToPlainText(source));
    contents.lazy[ClipboardTypes::html] = html;
    (void)address;
    return contents;
}

QByteArray rtfFromText(const ExpansionText& text) {
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0 ";
    const QString& s = text.string();
    bool bold = false;
    bool italic = false;
    bool underline = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (text.isFormatted()) {
            const QTextCharFormat format = text.formatAt(i);
            const bool b = format.fontWeight() >= QFont::Bold || format.font().bold();
            const bool it = format.fontItalic();
            const bool u = format.fontUnderline();
            if (b != bold)
                rtf += b ? "\\b " : "\\b0 ";
            if (it != italic)
                rtf += it ? "\\i " : "\\i0 ";
            if (u != underline)
                rtf += u ? "\\ul " : "\\ulnone ";
            bold = b;
            italic = it;
            underline = u;
        }
        const char16_t unit = s[i].unicode();
        if (unit == u'\n' || unit == u'\r') {
            if (unit == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n')
                ++i;
            rtf += "\\par\n";
        } else if (unit == u'\t') {
            rtf += "\\tab ";
        } else if (unit == u'\\' || unit == u'{' || unit == u'}') {
            rtf += '\\';
            rtf += char(unit);
        } else if (unit >= 0x20 && unit < 0x80) {
            rtf += char(unit);
        } else if (unit >= 0x20) {
            rtf += "\\u" + QByteArray::number(int(std::int16_t(unit))) + '?';
        }
    }
    rtf += '}';
    return rtf;
}

// --- String pieces ------------------------------------------------------------

void StringPiece::setTypeabilityCheck(std::function<bool(const QString&)> check) {
    std::lock_guard lock(typeability().mutex);
    typeability().check = std::move(check);
}

bool StringPiece::needsClipboard(const OutputSettings& settings) {
    if (form_ == Form::Formatted || form_ == Form::Html)
        return true;
    if (decided_)
        return !directString_.has_value();
    decided_ = true;
    if (!settings.quickExpansion)
        return true;
    const QString& text = text_.string();
    if (settings.directString <= 0 || text.size() > settings.directString)
        return true;
    const bool hasBreak = text.contains(u'\n') || text.contains(u'\r');
    QString eol = settings.directEOL.value_or(QString());
    if (eol == QLatin1String("CR"))
        eol = QStringLiteral("\r");
    else if (eol == QLatin1String("LF"))
        eol = QStringLiteral("\n");
    else if (eol == QLatin1String("CRLF"))
        eol = QStringLiteral("\r\n");
    QString toType = text;
    if (hasBreak) {
        if (eol.isEmpty())
            return true;
        toType = withLineFeeds(text);
        toType.replace(QStringLiteral("\n"), eol);
    }
    if (toType.contains(u'\t') && !settings.directTab)
        return true;
    const QString& list = settings.directException;
    if (!list.isEmpty()) {
        QStringList exceptions;
        if (list.size() >= 3 && list.front() == list.back())
            exceptions = list.split(list.front(), Qt::SkipEmptyParts);
        else
            exceptions = {list};
        for (const QString& exception : exceptions) {
            if (toType.contains(exception)) {
                Logger::logWithLevel(Logger::Trace, "## relevant exception of length %lld",
                                     static_cast<long long>(exception.size()));
                return true;
            }
        }
    }
    const auto parts = LWPostingQueue::postingParts(toType);
    if (parts.empty() || parts.size() > 20)
        return true;
    std::function<bool(const QString&)> check;
    {
        std::lock_guard lock(typeability().mutex);
        check = typeability().check;
    }
    if (check && !check(toType))
        return true;
    directString_ = toType;
    return false;
}

std::optional<QString> StringPiece::plainPastePrefix(const OutputSettings& settings) {
    if (form_ != Form::Plain || text_.string().isEmpty())
        return std::nullopt;
    if (!settings.quickExpansion || !needsClipboard(settings) || !settings.directBeforePlainPaste)
        return std::nullopt;
    const QString t = withLineFeeds(text_.string());
    if (t.size() < 2)
        return std::nullopt;
    qsizetype p = 0;
    while (p < t.size() && t[p].isLetterOrNumber())
        ++p;
    if (p == t.size())
        return QString();
    if (p > 0 && t[p].unicode() < 0x20)
        return t.left(p);
    qsizetype end = p + 1;
    if (t[p].isHighSurrogate() && end < t.size())
        ++end;
    return t.left(end);
}

std::size_t StringPiece::stripTrailingEmptyLines() {
    if (trailingEmptyLines_)
        return *trailingEmptyLines_;
    const QString& s = text_.string();
    qsizetype count = 0;
    while (count < s.size() && (s[s.size() - 1 - count] == u'\n' || s[s.size() - 1 - count] == u'\r'))
        ++count;
    trailingEmptyLines_ = std::size_t(count);
    if (count > 0)
        text_.truncate(s.size() - count);
    return std::size_t(count);
}

std::optional<PieceClipboard> StringPiece::clipboardContents(const OutputSettings& settings,
                                                             const PieceActions&) {
    const QString t = withLineFeeds(text_.string());
    PieceClipboard contents =
        plainTextContents(form_ == Form::Html ? htmlToPlainText(t) : t);
    switch (form_) {
        case Form::Plain:
            break;
        case Form::Html:
            contents.lazy[ClipboardTypes::html] = t.toUtf8();
            break;
        case Form::Formatted:
            contents.lazy[ClipboardTypes::rtf] = rtfFromText(text_);
            if (settings.formattedHTML && text_.isFormatted())
                contents.lazy[ClipboardTypes::html] =
                    text_.toAttributedString().htmlRepresentation().toUtf8();
            break;
    }
    return contents;
}

void StringPiece::generateDirectInsertionEvents(LWKeyGenerator& keys, const PieceActions&) {
    if (directString_)
        keys.sendString(*directString_);
}

QString StringPiece::description() const {
    const char* form = form_ == Form::Plain ? "plain" : form_ == Form::Html ? "html" : "formatted";
    return QStringLiteral("StringPiece (%1, %2 units, direct=%3)")
        .arg(QLatin1String(form))
        .arg(text_.length())
        .arg(directString_ ? QString::number(directString_->size()) : QStringLiteral("no"));
}

// --- Pictures -----------------------------------------------------------------

PieceClipboard ImagePiece::imageContents(const QImage& image) {
    PieceClipboard contents;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    contents.lazy[ClipboardTypes::png] = png;
    return contents;
}

std::optional<PieceClipboard> ImagePiece::clipboardContents(const OutputSettings&,
                                                            const PieceActions&) {
    if (image_.isNull())
        return std::nullopt;
    return imageContents(image_);
}

QString ImagePiece::description() const {
    return QStringLiteral("ImagePiece (%1x%2)").arg(image_.width()).arg(image_.height());
}

// --- Special pieces -----------------------------------------------------------

SpecialPiece::SpecialPiece(QString meaning) : meaning_(std::move(meaning)) {
    if (namedKeyCode(meaning_))
        kind_ = Meaning::NamedKey;
    else if (meaning_.startsWith(QLatin1String("key#")))
        kind_ = Meaning::Key;
    else if (meaning_.startsWith(QLatin1String("delay:")))
        kind_ = Meaning::Delay;
    else if (meaning_.startsWith(QLatin1String("menu:")))
        kind_ = Meaning::Menu;
    else if (meaning_.startsWith(QLatin1String("file://")))
        kind_ = Meaning::File;
    else if (meaning_.startsWith(QLatin1String("image://")))
        kind_ = Meaning::ImageFile;
    else if (meaning_.startsWith(QLatin1String("http://")) ||
             meaning_.startsWith(QLatin1String("https://")))
        kind_ = Meaning::WebPage;
    else if (meaning_ == QLatin1String("paste"))
        kind_ = Meaning::Paste;
}

bool SpecialPiece::needsClipboard(const OutputSettings&) {
    switch (kind_) {
        case Meaning::File:
        case Meaning::ImageFile:
        case Meaning::WebPage:
        case Meaning::Paste:
            return true;
        default:
            return false;
    }
}

bool SpecialPiece::mustSplitNextPiece() const {
    return kind_ == Meaning::Key || kind_ == Meaning::Delay || kind_ == Meaning::Menu;
}

QString SpecialPiece::target() const {
    switch (kind_) {
        case Meaning::File:
            return tildeExpanded(meaning_.mid(7));
        case Meaning::ImageFile:
            return tildeExpanded(meaning_.mid(8));
        case Meaning::WebPage:
            return meaning_;
        default:
            return {};
    }
}

void SpecialPiece::refuse(const QString& reason) {
    refusal_ = reason;
    resolved_.reset();
}

std::optional<PieceClipboard> SpecialPiece::clipboardContents(const OutputSettings&,
                                                              const PieceActions& actions) {
    if (refusal_) {
        Logger::logWithLevel(Logger::Info, "special piece not pasted: %@", *refusal_);
        return std::nullopt;
    }
    if (kind_ == Meaning::Paste) {
        const auto saved = actions.savedUserContents ? actions.savedUserContents() : std::nullopt;
        if (!saved) {
            Logger::logMessage(Logger::Info, QStringLiteral("no saved clipboard to paste"));
            return std::nullopt;
        }
        PieceClipboard contents;
        contents.immediate = *saved;
        return contents;
    }
    if (needsResolving() && !resolved_) {
        Logger::logMessage(Logger::Warning,
                           QStringLiteral("special piece was not prepared before the output"));
        return std::nullopt;
    }
    return resolved_;
}

std::optional<SpecialPiece::KeyStroke> SpecialPiece::parseKeyMeaning(const QString& meaning) {
    if (const auto code = namedKeyCode(meaning))
        return KeyStroke{*code, 0, 1};
    if (!meaning.startsWith(QLatin1String("key#")))
        return std::nullopt;
    QString rest = meaning.mid(4);
    KeyStroke key;
    const qsizetype star = rest.indexOf(u'*');
    if (star >= 0 && star < rest.size() - 1) {
        bool ok = false;
        const int count = rest.left(star).toInt(&ok);
        if (ok) {
            key.count = std::min(count, kMaximumKeyRepeat);
            rest = rest.mid(star + 1);
        }
    }
    qsizetype digits = 0;
    while (digits < rest.size() && rest[digits] >= u'0' && rest[digits] <= u'9')
        ++digits;
    key.keyCode = digits > 0 ? rest.left(std::min<qsizetype>(digits, 9)).toInt() : 0;
    if (digits > 0 && key.keyCode <= 127) {
        for (qsizetype i = digits; i < rest.size(); ++i) {
            const QChar c = rest[i];
            if (c == u'A' || c == u'a')
                key.modifiers |= 0x800;
            else if (c == u'C' || c == u'c')
                key.modifiers |= 0x100;
            else if (c == u'S' || c == u's')
                key.modifiers |= 0x200;
            else if (c == u'^')
                key.modifiers |= 0x1000;
            else
                break;
        }
    }
    return key;
}

double SpecialPiece::parseDelayMeaning(const QString& meaning) {
    if (!meaning.startsWith(QLatin1String("delay:")))
        return 0;
    const double seconds = meaning.mid(6).trimmed().toDouble();
    if (!(seconds > 0))
        return 0;
    if (seconds > kMaximumDelay) {
        Logger::logWithLevel(Logger::Trace, "Delay %1.2f sec too long; will use %1.2f sec.",
                             seconds, kMaximumDelay);
        return kMaximumDelay;
    }
    return seconds;
}

void SpecialPiece::generateDirectInsertionEvents(LWKeyGenerator& keys,
                                                 const PieceActions& actions) {
    switch (kind_) {
        case Meaning::NamedKey:
        case Meaning::Key:
            if (const auto key = parseKeyMeaning(meaning_))
                keys.sendKeystroke(key->keyCode, key->modifiers, key->count);
            break;
        case Meaning::Delay:
            if (const double seconds = parseDelayMeaning(meaning_); seconds > 0)
                keys.sendDelay(seconds);
            break;
        case Meaning::Menu: {
            const QString path = meaning_.mid(5);
            auto press = actions.pressMenuItem;
            keys.queue().postAction([press, path] {
                if (!press || !press(path))
                    Logger::logMessage(Logger::Info,
                                       QStringLiteral("menu command not carried out: no "
                                                      "accessibility backend for menus"));
            });
            break;
        }
        default:
            break;
    }
}

QString SpecialPiece::description() const {
    // The meaning's kind only: a path or an address can name private things.
    static const char* const names[] = {"key",  "named key",  "delay", "menu", "file",
                                        "image file", "web page", "paste", "nothing"};
    return QStringLiteral("SpecialPiece (%1)").arg(QLatin1String(names[int(kind_)]));
}

// --- Cutting into pieces -------------------------------------------------------

void addPlainStringToPieceList(const QString& text, PieceList& list, bool mustSplit,
                               const OutputSettings& settings) {
    auto piece = std::make_shared<StringPiece>(ExpansionText(text), StringPiece::Form::Plain);
    if (mustSplit) {
        const auto prefix = piece->plainPastePrefix(settings);
        if (prefix && !prefix->isEmpty()) {
            for (const char* meaning : {"delay:0.05", "key#49", "key#123S", "delay:0.05"})
                list.push_back(std::make_shared<SpecialPiece>(QString::fromLatin1(meaning)));
        }
    }
    list.push_back(std::move(piece));
}

namespace {

void addTextPiece(ExpansionText text, PieceList& list, bool formatted, bool html, bool mustSplit,
                  const OutputSettings& settings) {
    if (formatted)
        list.push_back(std::make_shared<StringPiece>(std::move(text), StringPiece::Form::Formatted));
    else if (html)
        list.push_back(std::make_shared<StringPiece>(ExpansionText(text.string()),
                                                     StringPiece::Form::Html));
    else
        addPlainStringToPieceList(text.string(), list, mustSplit, settings);
}

}  // namespace

void addPiecesOfString(ExpansionText s, PieceList& list, bool formatted, bool html,
                       const OutputSettings& settings, CursorMove& move) {
    const QString& begin = ExpansionMarks::expansionSeparatorBeginMark();
    const QString& end = ExpansionMarks::expansionSeparatorEndMark();
    const QString& cursor = ExpansionMarks::cursorMoveUnicodeMark();
    bool mustSplit = false;
    move = CursorMove{};
    for (qsizetype b = s.string().indexOf(begin); b >= 0; b = s.string().indexOf(begin)) {
        const qsizetype e = s.string().indexOf(end, b + begin.size());
        if (e < 0)
            break;
        if (b > 0) {
            ExpansionText before = s.mid(0, b);
            for (qsizetype at = before.string().indexOf(cursor); at >= 0;
                 at = before.string().indexOf(cursor))
                before.remove(at, cursor.size());
            addTextPiece(std::move(before), list, formatted, html, mustSplit, settings);
        }
        auto special = std::make_shared<SpecialPiece>(
            s.string().mid(b + begin.size(), e - b - begin.size()));
        mustSplit = special->mustSplitNextPiece();
        list.push_back(std::move(special));
        s.remove(0, e + end.size());
    }
    if (s.length() == 0)
        return;
    move = checkCursorMove(s, settings);
    addTextPiece(std::move(s), list, formatted, html, mustSplit, settings);
}

}  // namespace keystroke
