// The rule's expansion: its kinds, the content loaded lazily from the core's
// stored data, the setters that store new content, the conversions between
// kinds, and the texts that describe an expansion in lists.
#include <QBuffer>
#include <QRegularExpression>
#include <QTextDocument>

#include <algorithm>
#include <variant>

#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"
#include "foundation/text/LanguageDate.h"
#include "foundation/text/RtfCodec.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/RuleModelServices.h"
#include "model/storage/StorageConversions.h"

namespace {

// A value few rules have (a picture, formatted text), held apart so that the
// content of a plain rule stays small (a large base holds one per rule):
// nothing, or an unchanging value shared by the copies of the content.
template <typename T>
class SeldomHeldValue {
  public:
    SeldomHeldValue() = default;
    SeldomHeldValue(const T& value) : value_(std::make_shared<const T>(value)) {}
    SeldomHeldValue(const std::optional<T>& value)
        : value_(value ? std::make_shared<const T>(*value) : nullptr) {}

    explicit operator bool() const { return value_ != nullptr; }
    bool has_value() const { return value_ != nullptr; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }
    operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }
    bool operator==(const std::optional<T>& other) const {
        return other ? value_ != nullptr && *value_ == *other : value_ == nullptr;
    }

  private:
    std::shared_ptr<const T> value_;
};

// A plain expansion as it is held: most texts have only Latin-1 characters
// and are kept as one byte each, half of what the text takes (a large base
// holds one per rule); others as they are. Read back as the same text.
class HeldText {
  public:
    HeldText() = default;
    HeldText(const QString& text) {
        const bool narrow = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c.unicode() < 0x100;
        });
        if (narrow) {
            text_ = text.toLatin1();
        } else {
            text_ = text;
        }
    }

    explicit operator bool() const { return !std::holds_alternative<std::monostate>(text_); }
    QString operator*() const {
        if (const auto* narrow = std::get_if<QByteArray>(&text_)) {
            return QString::fromLatin1(*narrow);
        }
        if (const auto* wide = std::get_if<QString>(&text_)) {
            return *wide;
        }
        return QString();
    }
    operator std::optional<QString>() const {
        return *this ? std::optional<QString>(**this) : std::nullopt;
    }

  private:
    std::variant<std::monostate, QByteArray, QString> text_;
};

}  // namespace

struct Abbreviation::Content {
    HeldText expansion;
    SeldomHeldValue<QImage> picture;
    SeldomHeldValue<AttributedString> formatted;
};

namespace {

QByteArray pngData(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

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
    return held ? held : std::make_shared<const Content>();
}

void Abbreviation::publishContent(std::shared_ptr<const Content> content) {
    content_.store(std::move(content));
    dropSearchTexts();
}

std::shared_ptr<const Abbreviation::Content> Abbreviation::loadedContent() const {
    std::shared_ptr<const Content> held = content();
    const int type = expansionType();
    const bool present = (type == PlainType && held->expansion) ||
                         (type == PictureType && held->picture) ||
                         (type == FormattedType && held->formatted);
    if (present || expansionSha_.isEmpty() || type > FormattedType) {
        return held;
    }
    lazyLoadBlobData();
    return content();
}

bool Abbreviation::lazyLoadBlobData() const {
    if (expansionSha_.isEmpty()) {
        Logger::logWithLevel(Logger::Debug, "*** cannot load expansion data for abbreviation %@",
                             uuid_);
        return false;
    }
    std::shared_ptr<const Content> held = content_.load();
    const int type = expansionType();
    if (type > FormattedType) {
        Logger::logWithLevel(Logger::Trace, "*** cannot load expansion data for expansion type %@",
                             type);
        return false;
    }
    if (held && ((type == PlainType && held->expansion) || (type == PictureType && held->picture) ||
                 (type == FormattedType && held->formatted))) {
        return false;
    }
    const std::optional<QByteArray> data =
        RuleModelServices::current().blobForSha(expansionSha_.text());
    if (!data) {
        return false;
    }
    auto loaded = std::make_shared<Content>(held ? *held : Content());
    switch (type) {
        case PlainType:
            loaded->expansion = QString::fromUtf8(*data);
            break;
        case PictureType: {
            QImage image;
            image.loadFromData(*data);
            loaded->picture = image;
            break;
        }
        default:
            loaded->formatted = formattedFromData(*data);
            loaded->expansion = loaded->formatted->string();
            break;
    }
    // Another reader may have loaded it meanwhile: its result is the same.
    std::shared_ptr<const Content> expected = held;
    content_.compare_exchange_strong(expected, std::move(loaded));
    dropSearchTexts();
    return true;
}

bool Abbreviation::hasLoadedContent() const {
    const std::shared_ptr<const Content> held = content_.load();
    const int type = expansionType();
    if (expansionSha_.isEmpty() || type > FormattedType) {
        return true;
    }
    return held && ((type == PlainType && held->expansion) ||
                    (type == PictureType && held->picture) ||
                    (type == FormattedType && held->formatted));
}

bool Abbreviation::installFetchedBlobData(const QByteArray& data) const {
    if (hasLoadedContent()) {
        return false;
    }
    std::shared_ptr<const Content> held = content_.load();
    auto loaded = std::make_shared<Content>(held ? *held : Content());
    switch (expansionType()) {
        case PlainType:
            loaded->expansion = QString::fromUtf8(data);
            break;
        case PictureType: {
            QImage image;
            image.loadFromData(data);
            loaded->picture = image;
            break;
        }
        default:
            loaded->formatted = formattedFromData(data);
            loaded->expansion = loaded->formatted->string();
            break;
    }
    std::shared_ptr<const Content> expected = held;
    content_.compare_exchange_strong(expected, std::move(loaded));
    dropSearchTexts();
    return true;
}

std::optional<QString> Abbreviation::expansion() const {
    return loadedContent()->expansion;
}

QString Abbreviation::expansionString() const {
    return expansion().value_or(QString());
}

std::optional<QImage> Abbreviation::picture() const {
    return loadedContent()->picture;
}

std::optional<AttributedString> Abbreviation::formattedExpansion() const {
    return loadedContent()->formatted;
}

void Abbreviation::contentChanged() {
    setMustSave(true);
    setMustAdjustStatus(true);
}

void Abbreviation::setExpansionWithSavingBlob(const QString& text, bool save) {
    std::shared_ptr<const Content> held = content();
    if (held->expansion && *held->expansion == text) {
        return;
    }
    auto changed = std::make_shared<Content>(*held);
    changed->expansion = text;
    publishContent(std::move(changed));
    expansionSha_ =
        ExpansionDigest(save ? storeBlob(text.toUtf8()).value_or(QString()) : QString());
    contentChanged();
}

void Abbreviation::setPictureWithSavingBlob(const std::optional<QImage>& picture, bool save) {
    std::shared_ptr<const Content> held = content();
    if (held->picture == picture && held->picture.has_value()) {
        return;
    }
    auto changed = std::make_shared<Content>(*held);
    changed->picture = picture ? *picture : QImage();
    publishContent(changed);
    expansionSha_ = ExpansionDigest(save ? storeBlob(pngData(*changed->picture)).value_or(QString())
                                         : QString());
    contentChanged();
}

void Abbreviation::setFormattedExpansionWithSavingBlob(const std::optional<AttributedString>& text,
                                                       bool save) {
    std::shared_ptr<const Content> held = content();
    if (held->formatted == text) {
        return;
    }
    auto changed = std::make_shared<Content>(*held);
    changed->formatted = text;
    publishContent(std::move(changed));
    if (text) {
        setExpansionWithSavingBlob(text->string(), save);
    }
    expansionSha_ = ExpansionDigest();
    if (save && text) {
        expansionSha_ = ExpansionDigest(storeBlob(formattedData(*text)).value_or(QString()));
    }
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
    expansionSha_ = ExpansionDigest(sha);
    publishContent(std::make_shared<const Content>());
}

void Abbreviation::setExpansionSha(const QString& sha) {
    if (ExpansionDigest digest(sha); digest != expansionSha_) {
        expansionSha_ = std::move(digest);
        contentChanged();
    }
}

void Abbreviation::setExpansionMimeType(const QString& type) {
    if (type != expansionMimeType_) {
        expansionMimeType_ = type;
        contentChanged();
    }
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
    return expansionType() == PlainType && expansionString().startsWith(htmlMark);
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
