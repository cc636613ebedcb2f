// The rule's expansion: its kinds, the content loaded lazily from the core's
// stored data, the setters that store new content, the conversions between
// kinds, and the texts that describe an expansion in lists.
#include <QRegularExpression>
#include <QTextDocument>

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"
#include "foundation/text/LanguageDate.h"
#include "foundation/text/RtfCodec.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/ExpansionBlobBatch.h"
#include "model/RefusedExpansions.h"
#include "model/RuleModelServices.h"
#include "model/storage/StorageConversions.h"

namespace {

// The room the content being made needs after itself, handed to its
// allocator through the thread: allocate_shared keeps a copy of a stateful
// allocator in every control block, and a large base holds one content per
// rule.
thread_local std::size_t contentTailBytes = 0;

// Allocates a content's control block with room for its text right after
// it: one allocation per content, not one for the content and one for the
// text.
template <typename T>
class ContentTailAllocator {
  public:
    using value_type = T;
    ContentTailAllocator() = default;
    template <typename U>
    ContentTailAllocator(const ContentTailAllocator<U>&) {}

    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T) + std::exchange(contentTailBytes, 0)));
    }
    void deallocate(T* p, std::size_t) { ::operator delete(p); }
    template <typename U>
    bool operator==(const ContentTailAllocator<U>&) const {
        return true;
    }
};

bool isLatin1Text(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
}

}  // namespace

// The expansion as a rule holds it, unchanging once published. A plain text
// follows the content in its allocation: most texts have only Latin-1
// characters and are kept as one byte each, others as UTF-16; either is read
// back as the same text. What few rules have (a picture, formatted text) is
// held apart.
struct Abbreviation::Content {
    struct Extras {
        std::optional<QImage> picture;
        std::optional<AttributedString> formatted;
        QString longText;  // a text too long to count in 32 bits
        bool isEmpty() const { return !picture && !formatted && longText.isNull(); }
    };
    enum class Text : std::uint8_t { Absent, Null, Latin1, Utf16, Long };

    std::unique_ptr<const Extras> extras;
    std::uint32_t length = 0;
    Text text = Text::Absent;

    static std::shared_ptr<const Content> make(Extras extras,
                                               const std::optional<QString>& expansion);
    static const std::shared_ptr<const Content>& none() { return shared(Text::Absent); }

    std::optional<QString> expansion() const;
    bool hasExpansion() const { return text != Text::Absent; }
    // Whether the expansion is held and reads as the text.
    bool holdsExpansion(const QString& other) const;
    // Whether the expansion is held and begins with the text, read where it
    // is held (no text of the whole expansion is made).
    bool expansionStartsWith(const QString& prefix) const;
    const std::optional<QImage>& picture() const {
        return extras ? extras->picture : noExtras().picture;
    }
    const std::optional<AttributedString>& formatted() const {
        return extras ? extras->formatted : noExtras().formatted;
    }
    // Whether the content of the kind is held.
    bool holdsKind(int type) const {
        return (type == PlainType && hasExpansion()) || (type == PictureType && picture()) ||
               (type == FormattedType && formatted());
    }
    // Copies with one part changed (the pictures and texts they share are
    // shared by Qt, not copied).
    std::shared_ptr<const Content> withExpansion(const std::optional<QString>& text) const {
        return make(extras ? *extras : Extras(), text);
    }
    std::shared_ptr<const Content> withPicture(const std::optional<QImage>& image) const {
        Extras changed = extras ? *extras : Extras();
        changed.picture = image;
        return make(std::move(changed), expansion());
    }
    std::shared_ptr<const Content> withFormatted(const std::optional<AttributedString>& text,
                                                 const std::optional<QString>& expansion) const {
        Extras changed = extras ? *extras : Extras();
        changed.formatted = text;
        return make(std::move(changed), expansion);
    }

  private:
    static const std::shared_ptr<const Content>& shared(Text kind);
    static std::shared_ptr<const Content> allocated(Extras extras, Text kind,
                                                    const std::optional<QString>& expansion,
                                                    std::size_t bytes);
    static const Extras& noExtras() {
        static const Extras none;
        return none;
    }
    const char* units() const { return reinterpret_cast<const char*>(this + 1); }
};

std::shared_ptr<const Abbreviation::Content> Abbreviation::Content::make(
    Extras extras, const std::optional<QString>& expansion) {
    Text kind = Text::Absent;
    std::size_t bytes = 0;
    if (expansion) {
        if (expansion->isNull()) {
            kind = Text::Null;
        } else if (expansion->size() > static_cast<qsizetype>(UINT32_MAX)) {
            kind = Text::Long;
        } else if (isLatin1Text(*expansion)) {
            kind = Text::Latin1;
            bytes = static_cast<std::size_t>(expansion->size());
        } else {
            kind = Text::Utf16;
            bytes = static_cast<std::size_t>(expansion->size()) * sizeof(char16_t);
        }
    }
    extras.longText = kind == Text::Long ? *expansion : QString();
    if (extras.isEmpty() && (kind == Text::Absent || kind == Text::Null)) {
        return shared(kind);
    }
    return allocated(std::move(extras), kind, expansion, bytes);
}

std::shared_ptr<const Abbreviation::Content> Abbreviation::Content::allocated(
    Extras extras, Text kind, const std::optional<QString>& expansion, std::size_t bytes) {
    contentTailBytes = bytes;
    std::shared_ptr<Content> made = std::allocate_shared<Content>(ContentTailAllocator<Content>());
    if (!extras.isEmpty()) {
        made->extras = std::make_unique<const Extras>(std::move(extras));
    }
    made->text = kind;
    if (kind == Text::Latin1 || kind == Text::Utf16) {
        made->length = static_cast<std::uint32_t>(expansion->size());
        // The text goes into the room the allocator left after the content.
        auto* tail = const_cast<char*>(made->units());
        if (kind == Text::Latin1) {
            std::transform(expansion->cbegin(), expansion->cend(), tail,
                           [](QChar c) { return static_cast<char>(c.unicode()); });
        } else {
            std::memcpy(tail, expansion->utf16(), bytes);
        }
    }
    return made;
}

const std::shared_ptr<const Abbreviation::Content>& Abbreviation::Content::shared(Text kind) {
    static const std::shared_ptr<const Content> absent =
        allocated(Extras(), Text::Absent, std::nullopt, 0);
    static const std::shared_ptr<const Content> null =
        allocated(Extras(), Text::Null, std::nullopt, 0);
    return kind == Text::Null ? null : absent;
}

std::optional<QString> Abbreviation::Content::expansion() const {
    switch (text) {
        case Text::Absent:
            return std::nullopt;
        case Text::Null:
            return QString();
        case Text::Latin1:
            return QString::fromLatin1(units(), static_cast<qsizetype>(length));
        case Text::Utf16:
            return QString(reinterpret_cast<const QChar*>(units()), static_cast<qsizetype>(length));
        case Text::Long:
            return extras->longText;
    }
    return std::nullopt;
}

bool Abbreviation::Content::holdsExpansion(const QString& other) const {
    switch (text) {
        case Text::Absent:
            return false;
        case Text::Null:
            return other.isEmpty();
        case Text::Latin1:
            return QLatin1StringView(units(), static_cast<qsizetype>(length)) == other;
        case Text::Utf16:
            return QStringView(reinterpret_cast<const char16_t*>(units()),
                               static_cast<qsizetype>(length)) == other;
        case Text::Long:
            return extras->longText == other;
    }
    return false;
}

bool Abbreviation::Content::expansionStartsWith(const QString& prefix) const {
    switch (text) {
        case Text::Absent:
            return false;
        case Text::Null:
            return prefix.isEmpty();
        case Text::Latin1:
            return QLatin1StringView(units(), static_cast<qsizetype>(length)).startsWith(prefix);
        case Text::Utf16:
            return QStringView(reinterpret_cast<const char16_t*>(units()),
                               static_cast<qsizetype>(length))
                .startsWith(prefix);
        case Text::Long:
            return extras->longText.startsWith(prefix);
    }
    return false;
}

namespace {

// Formatted text is stored as RTF. Data written before that, as the HTML of
// a text document, and plain text still read back.
QByteArray formattedData(const AttributedString& text) {
    return RtfCodec::write(text);
}

AttributedString formattedFromData(const QByteArray& data) {
    if (data.isEmpty()) {
        return AttributedString();
    }
    if (RtfCodec::looksLikeRtf(data)) {
        return RtfCodec::read(data).text;
    }
    const QString text = QString::fromUtf8(data);
    if (!Qt::mightBeRichText(text)) {
        return AttributedString(text);
    }
    QTextDocument document;
    document.setHtml(text);
    return AttributedString::fromDocument(document);
}

std::optional<QString> storeBlob(const QByteArray& data) {
    // Stored later with many others (see ExpansionBlobBatch.h).
    if (HeldBackBlobSaves::active()) {
        return std::nullopt;
    }
    // The core answers "sha256:" and the digits; the rule keeps the digits.
    const std::optional<QString> sha = RuleModelServices::current().saveBlob(data);
    const QString digits = sha ? StorageConversions::normalizedSha(*sha) : QString();
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    return digits;
}

}  // namespace

std::shared_ptr<const Abbreviation::Content> Abbreviation::content() const {
    std::shared_ptr<const Content> held = content_.load();
    return held ? held : Content::none();
}

void Abbreviation::publishContent(std::shared_ptr<const Content> content) {
    content_.store(std::move(content));
    dropSearchTexts();
}

std::shared_ptr<const Abbreviation::Content> Abbreviation::loadedContent() const {
    std::shared_ptr<const Content> held = content();
    const int type = expansionType();
    if (held->holdsKind(type) || !hasExpansionSha() || type > FormattedType) {
        return held;
    }
    lazyLoadBlobData();
    return content();
}

bool Abbreviation::storedExpansionUnreadable() const {
    const int type = expansionType();
    if (!hasExpansionSha() || type > FormattedType || loadedContent()->holdsKind(type)) {
        return false;
    }
    // The digest of no content at all: an empty expansion has nothing to read.
    static const QString emptyContentSha =
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    return !expansionSha().endsWith(emptyContentSha, Qt::CaseInsensitive);
}

bool Abbreviation::lazyLoadBlobData() const {
    if (!hasExpansionSha()) {
        Logger::logWithLevel(Logger::Debug, "*** cannot load expansion data for abbreviation %@",
                             uuid());
        return false;
    }
    std::shared_ptr<const Content> held = content_.load();
    const int type = expansionType();
    if (type > FormattedType) {
        Logger::logWithLevel(Logger::Trace, "*** cannot load expansion data for expansion type %@",
                             type);
        return false;
    }
    if (held && held->holdsKind(type)) {
        return false;
    }
    // A refusal is final for this file: every cell drawn, listing and search
    // would otherwise ask the store again for each damaged expansion.
    if (storedExpansionRefused()) {
        return false;
    }
    const QString sha = expansionSha();
    const std::uint64_t askedAt = RefusedExpansions::generation();
    const std::optional<QByteArray> data = RuleModelServices::current().blobForSha(sha);
    if (!data) {
        noteStoredExpansionRefused(sha, askedAt);
        return false;
    }
    // Another reader may have loaded it meanwhile: its result is the same.
    std::shared_ptr<const Content> expected = held;
    content_.compare_exchange_strong(expected,
                                     contentWithData(held ? held : Content::none(), type, *data));
    dropSearchTexts();
    return true;
}

// The content with data stored for the kind in place of what it held of it.
std::shared_ptr<const Abbreviation::Content> Abbreviation::contentWithData(
    const std::shared_ptr<const Content>& held, int type, const QByteArray& data) {
    return contentWithDecoded(held, decodeBlobData(type, data));
}

Abbreviation::DecodedBlobData Abbreviation::decodeBlobData(int type, const QByteArray& data) {
    DecodedBlobData decoded;
    decoded.type = type;
    switch (type) {
        case PlainType:
            decoded.text = QString::fromUtf8(data);
            break;
        case PictureType:
            decoded.picture.loadFromData(data);
            break;
        default:
            decoded.formatted = formattedFromData(data);
            decoded.text = decoded.formatted.string();
            break;
    }
    return decoded;
}

Abbreviation::DecodedBlobData Abbreviation::decodeBlobDataToInstall(int type, QByteArray data) {
    DecodedBlobData decoded = decodeBlobData(type, data);
    // A large expansion is then held twice at most (decoded and made), not three times.
    data = QByteArray();
    decoded.content = contentWithDecoded(Content::none(), decoded);
    if (type == PlainType) {
        // The content holds the text (as one byte a character when it can):
        // the decoded copy would only be freed on the main thread later.
        decoded.text = QString();
    }
    return decoded;
}

qsizetype Abbreviation::decodeFetchedToInstall(QHash<QString, QByteArray> fetched, const QStringList& shas,
                                              const std::vector<int>& types, std::size_t first,
                                              std::vector<bool>& found, std::vector<DecodedBlobData>& decoded) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < shas.size(); ++i) {
        const bool held = fetched.contains(shas[i]);
        // Taken out of the answers at its last use, so that the decoding
        // holds the last copy and lets it go before it makes the content.
        QByteArray stored = shas.indexOf(shas[i], i + 1) < 0 ? fetched.take(shas[i]) : fetched.value(shas[i]);
        bytes += stored.size();
        found.push_back(held);
        decoded.push_back(held ? decodeBlobDataToInstall(types[first + static_cast<std::size_t>(i)], std::move(stored))
                               : DecodedBlobData());
    }
    return bytes;
}

std::shared_ptr<const Abbreviation::Content> Abbreviation::contentWithDecoded(
    const std::shared_ptr<const Content>& held, const DecodedBlobData& decoded) {
    if (decoded.content && held == Content::none()) {
        return decoded.content;
    }
    switch (decoded.type) {
        case PlainType:
            return held->withExpansion(decoded.content ? decoded.content->expansion() : decoded.text);
        case PictureType:
            return held->withPicture(decoded.picture);
        default:
            return held->withFormatted(decoded.formatted, decoded.text);
    }
}

bool Abbreviation::hasLoadedContent() const {
    const std::shared_ptr<const Content> held = content_.load();
    const int type = expansionType();
    if (!hasExpansionSha() || type > FormattedType) {
        return true;
    }
    return held && held->holdsKind(type);
}

bool Abbreviation::storedExpansionRefused() const {
    // Nothing refused (a healthy base): no lookup at all.
    return RefusedExpansions::count() > 0 && hasExpansionSha() &&
           RefusedExpansions::isRefused(uuid(), expansionSha());
}

void Abbreviation::noteStoredExpansionRefused(const QString& sha, std::uint64_t askedAt) const {
    if (expansionSha() == sha && !hasLoadedContent()) {
        RefusedExpansions::remember(uuid(), sha, askedAt);
    }
}

bool Abbreviation::installFetchedBlobData(const QByteArray& data) const {
    if (hasLoadedContent()) {
        return false;
    }
    std::shared_ptr<const Content> held = content_.load();
    std::shared_ptr<const Content> expected = held;
    content_.compare_exchange_strong(
        expected, contentWithData(held ? held : Content::none(), expansionType(), data));
    dropSearchTexts();
    return true;
}

bool Abbreviation::installDecodedBlobData(const QString& sha,
                                          const DecodedBlobData& decoded) const {
    if (expansionType() != decoded.type || hasLoadedContent() || expansionSha() != sha) {
        return false;
    }
    std::shared_ptr<const Content> held = content_.load();
    std::shared_ptr<const Content> expected = held;
    content_.compare_exchange_strong(expected,
                                     contentWithDecoded(held ? held : Content::none(), decoded));
    dropSearchTexts();
    return true;
}

std::optional<QString> Abbreviation::expansion() const {
    return loadedContent()->expansion();
}

QString Abbreviation::expansionString() const {
    return expansion().value_or(QString());
}

std::optional<QImage> Abbreviation::picture() const {
    return loadedContent()->picture();
}

std::optional<AttributedString> Abbreviation::formattedExpansion() const {
    return loadedContent()->formatted();
}

void Abbreviation::contentChanged() {
    setMustSave(true);
    setMustAdjustStatus(true);
}

void Abbreviation::setExpansionWithSavingBlob(const QString& text, bool save) {
    std::shared_ptr<const Content> held = content();
    if (held->holdsExpansion(text)) {
        return;
    }
    publishContent(held->withExpansion(text));
    setExpansionShaDirectly(save ? storeBlob(text.toUtf8()).value_or(QString()) : QString());
    contentChanged();
}

void Abbreviation::setPictureWithSavingBlob(const std::optional<QImage>& picture, bool save) {
    std::shared_ptr<const Content> held = content();
    if (held->picture() == picture && held->picture().has_value()) {
        return;
    }
    const QImage image = picture ? *picture : QImage();
    publishContent(held->withPicture(image));
    setExpansionShaDirectly(save ? storeBlob(pictureBlobData(image)).value_or(QString())
                                 : QString());
    contentChanged();
}

void Abbreviation::setFormattedExpansionWithSavingBlob(const std::optional<AttributedString>& text,
                                                       bool save) {
    std::shared_ptr<const Content> held = content();
    if (held->formatted() == text) {
        return;
    }
    publishContent(held->withFormatted(text, held->expansion()));
    if (text) {
        setExpansionWithSavingBlob(text->string(), save);
    }
    setExpansionShaDirectly(save && text ? storeBlob(formattedData(*text)).value_or(QString())
                                         : QString());
    contentChanged();
}

void Abbreviation::setFormattedExpansionDataWithSavingBlob(const std::optional<QByteArray>& data,
                                                           bool save) {
    if (!data) {
        setFormattedExpansionWithSavingBlob(std::nullopt, save);
        return;
    }
    setFormattedExpansionWithSavingBlob(formattedFromData(*data), save);
}

std::optional<QByteArray> Abbreviation::formattedExpansionData() const {
    const std::optional<AttributedString> text = formattedExpansion();
    if (!text) {
        return std::nullopt;
    }
    return formattedData(*text);
}

void Abbreviation::setStoredExpansionSha(const QString& sha) {
    setExpansionShaDirectly(sha);
    publishContent(Content::none());
}

// The usual digest is packed; any other text is kept in the seldom part as it
// was given.
QString Abbreviation::expansionSha() const {
    return expansionSha_.isPacked() ? expansionSha_.text() : seldomText(&Seldom::expansionSha);
}

bool Abbreviation::hasExpansionSha() const {
    return expansionSha_.isPacked() || !seldomText(&Seldom::expansionSha).isEmpty();
}

void Abbreviation::setExpansionShaDirectly(const QString& sha) {
    keepUnpacked(expansionSha_.pack(sha), &Seldom::expansionSha, sha);
}

void Abbreviation::setExpansionSha(const QString& sha) {
    ExpansionDigest digest;
    if (digest.pack(sha)) {
        // Packed once: every rule a page read makes with its content comes
        // here with its digest.
        if (digest != expansionSha_) {
            expansionSha_ = digest;
            keepUnpacked(true, &Seldom::expansionSha, sha);
            contentChanged();
        }
        return;
    }
    if (expansionSha_.isPacked() || seldomText(&Seldom::expansionSha) != sha) {
        setExpansionShaDirectly(sha);
        contentChanged();
    }
}

namespace {

// The types of expansion nearly every rule has, held by their number.
constexpr std::uint8_t otherMimeType = 0xFF;

const std::array<QString, 5>& usualMimeTypes() {
    static const std::array<QString, 5> types{
        QString(), QStringLiteral("text/plain"), QStringLiteral("text/html"),
        QStringLiteral("text/rtf"), QStringLiteral("image/png")};
    return types;
}

}  // namespace

const QString& Abbreviation::expansionMimeType() const {
    if (expansionMimeType_ == otherMimeType) {
        return seldomText(&Seldom::expansionMimeType);
    }
    return usualMimeTypes()[expansionMimeType_];
}

void Abbreviation::setExpansionMimeType(const QString& type) {
    if (type == expansionMimeType()) {
        return;
    }
    const auto& usual = usualMimeTypes();
    const auto found = std::find(usual.begin(), usual.end(), type);
    const bool isUsual = found != usual.end();
    expansionMimeType_ = isUsual ? static_cast<std::uint8_t>(found - usual.begin()) : otherMimeType;
    keepUnpacked(isUsual, &Seldom::expansionMimeType, type);
    contentChanged();
}

void Abbreviation::changeExpansionTypeHtml(int type, bool html) {
    const int current = expansionType();
    QString mime;
    const auto toFormatted = [this, &mime] {
        if (!formattedExpansion()) {
            setFormattedExpansionWithSavingBlob(AttributedString(), false);
        }
        mime = QStringLiteral("text/rtf");
    };
    const auto toPlain = [this, &mime, html] {
        if (!expansion()) {
            setExpansionWithSavingBlob(QString(), false);
        }
        mime = html ? QStringLiteral("text/html") : QStringLiteral("text/plain");
    };
    if (current == PlainType && type == FormattedType) {
        if (const std::optional<QString> text = expansion()) {
            setFormattedExpansionWithSavingBlob(AttributedString(*text), true);
        }
        toFormatted();
    } else if (current == FormattedType && type == PlainType) {
        if (const std::optional<AttributedString> text = formattedExpansion()) {
            setExpansionWithSavingBlob(text->string(), true);
        }
        toPlain();
    } else if (type == FormattedType) {
        toFormatted();
    } else if (type == PictureType) {
        if (!picture()) {
            setPictureWithSavingBlob(QImage(), false);
        }
        mime = QStringLiteral("image/png");
    } else if (type == PlainType) {
        toPlain();
    }
    setExpansionType(type);
    setIsHTML(html);
    setExpansionMimeType(mime);
}

bool Abbreviation::isHTML() const {
    // Asked of every plain rule a page read makes: the held text is looked
    // at in place.
    return expansionType() == PlainType && loadedContent()->expansionStartsWith(htmlMark);
}

void Abbreviation::setIsHTML(bool html) {
    switch (expansionType()) {
        case PlainType: {
            if (isHTML() == html) {
                return;
            }
            const QString text = expansionString();
            setExpansionWithSavingBlob(html ? htmlMark + text : text.mid(htmlMark.size()), true);
            break;
        }
        case FormattedType: {
            std::optional<AttributedString> text = formattedExpansion();
            if (text && text->string().startsWith(htmlMark)) {
                AttributedString rest;
                for (const AttributedString::Run& run : text->runs()) {
                    const qsizetype start = std::max(run.range.location, htmlMark.size());
                    const qsizetype end = run.range.location + run.range.length;
                    if (end > start) {
                        rest.append(text->string().mid(start, end - start), run.format);
                    }
                }
                setFormattedExpansionWithSavingBlob(rest, true);
            }
            break;
        }
        default:
            break;
    }
}

QSizeF Abbreviation::pictureSize() const {
    if (expansionType() != PictureType) {
        return {};
    }
    const std::optional<QImage> image = picture();
    if (!image) {
        return {};
    }
    return QSizeF(image->size());
}

bool Abbreviation::pictureIsEmpty() const {
    return pictureSize().isEmpty();
}

bool Abbreviation::isEmptyExpansion() const {
    if (expansionType() == PictureType) {
        return !picture().has_value();
    }
    return expansionString().isEmpty();
}

QString Abbreviation::expansionTextType() const {
    if (expansionType() == FormattedType) {
        return QStringLiteral("Formatted");
    }
    return isHTML() ? QStringLiteral("HTML") : QStringLiteral("Plain");
}

std::optional<QString> Abbreviation::dateLanguage() const {
    const QString& stored = storedDateLanguage();
    if (stored.isEmpty()) {
        return LanguageDate::preferredLanguage();
    }
    // The identifier without its region: "de_CH" gives "de", "zh-Hans_TW" "zh_Hans".
    QStringList parts;
    for (const QString& part : stored.split(QRegularExpression(QStringLiteral("[-_]")))) {
        const bool isRegion = (part.size() == 2 && part == part.toUpper() && part.at(0).isLetter()) ||
                              (part.size() == 3 && part.at(0).isDigit());
        if (!isRegion && !part.isEmpty()) {
            parts.append(part);
        }
    }
    const QString language = parts.join(QLatin1Char('_'));
    Logger::logWithLevel(Logger::Trace, "dateLanguage = %@ / %@", stored, language);
    return language;
}

void Abbreviation::setDateLanguage(const QString& language) {
    if (language != storedDateLanguage()) {
        seldomForChange().dateLanguage = language;
        setMustSave(true);
    }
}

bool Abbreviation::needsDefinedLanguage() const {
    std::optional<QString> text;
    if (expansionType() == PlainType) {
        text = expansion();
    } else if (expansionType() == FormattedType) {
        if (const std::optional<AttributedString> formatted = formattedExpansion()) {
            text = formatted->string();
        }
    }
    if (!text) {
        return false;
    }
    for (const char* marker : {"{W}", "{WW}", "{N}", "{NN}"}) {
        if (text->contains(QLatin1String(marker))) {
            return true;
        }
    }
    return false;
}

QString Abbreviation::shortExpansion() const {
    QString text = expansionString();
    if (isHTML()) {
        text = text.mid(htmlMark.size());
    }
    if (text.size() > 500) {
        text.truncate(500);
    }
    return text;
}

QString Abbreviation::expansionDescriptorNoComment() const {
    switch (expansionType()) {
        case PictureType:
            return QStringLiteral("Picture");
        case 3:
            return QStringLiteral("-?-");
        default:
            return shortExpansion();
    }
}

QString Abbreviation::expansionDescriptor() const {
    if (const std::optional<QString> text = comment()) {
        return *text;
    }
    return expansionDescriptorNoComment();
}

QString Abbreviation::expansionDescriptorLine() const {
    QString line = expansionDescriptor();
    line.replace(QLatin1Char('\t'), QChar(0x21E5));
    line.replace(QLatin1String("\r\n"), QString(QChar(0x00B6)));
    line.replace(QLatin1Char('\r'), QChar(0x00B6));
    line.replace(QLatin1Char('\n'), QChar(0x00B6));
    return line;
}

void Abbreviation::setExpansionDescriptor(const QString& text) {
    setComment(text);
}

QString Abbreviation::abbreviationDisplay() const {
    return QMUtilities::stringWithVisibleSpaces(abbreviation_);
}

void Abbreviation::setAbbreviationDisplay(const QString& text) {
    setAbbreviation(QMUtilities::stringWithoutVisibleSpaces(text));
}

void Abbreviation::replacePrefixWith(const QString& oldPrefix, const QString& newPrefix) {
    if (!oldPrefix.isEmpty() && !abbreviation_.startsWith(oldPrefix)) {
        return;
    }
    const QString changed = newPrefix + abbreviation_.mid(oldPrefix.size());
    if (changed == abbreviation_) {
        return;
    }
    // The set is not told: callers rebuild its index and counts themselves.
    setAbbreviationDirectly(changed);
    setMustSave(true);
    setMustAdjustStatus(true);
}

void Abbreviation::replaceSuffixWith(const QString& oldSuffix, const QString& newSuffix) {
    if (!oldSuffix.isEmpty() && !abbreviation_.endsWith(oldSuffix)) {
        return;
    }
    const QString changed = abbreviation_.left(abbreviation_.size() - oldSuffix.size()) + newSuffix;
    if (changed == abbreviation_) {
        return;
    }
    setAbbreviationDirectly(changed);
    setMustSave(true);
    setMustAdjustStatus(true);
}
