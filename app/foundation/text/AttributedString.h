#pragma once
// Formatted text: UTF-16 characters, each carrying a character format (font,
// link, colours, attachment). Runs are the stretches of equal formats. Case
// changes keep every run's format even where the changed text is longer (a
// sharp s becomes two letters), and the small Markdown formatter turns the
// texts users write into labels of input forms into formatted text.
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QTextCharFormat>
#include <QVariantMap>

#include <optional>

class QTextDocument;

class AttributedString {
  public:
    struct Range {
        qsizetype location = 0;
        qsizetype length = 0;
    };
    struct Run {
        Range range;
        QTextCharFormat format;
    };
    enum class FontTrait { italic = 1, bold = 2 };

    // Format properties that carry an attachment: its file name and data (a
    // picture stored with the text), or a picture drawn for display only.
    static constexpr int AttachmentFileName = QTextFormat::UserProperty + 1;
    static constexpr int AttachmentData = QTextFormat::UserProperty + 2;
    static constexpr int AttachmentImage = QTextFormat::UserProperty + 3;
    static constexpr QChar attachmentCharacter = QChar(0xFFFC);

    AttributedString() = default;
    explicit AttributedString(const QString& text,
                              const QTextCharFormat& format = QTextCharFormat());
    // The text and formats of a document's fragments.
    static AttributedString fromDocument(const QTextDocument& document);

    const QString& string() const { return text_; }
    qsizetype length() const { return text_.size(); }
    QTextCharFormat formatAt(qsizetype index) const;
    QList<Run> runs() const;
    void append(const AttributedString& other);
    void append(const QString& text, const QTextCharFormat& format);
    // Equal texts whose characters carry the same format properties.
    bool operator==(const AttributedString& other) const;
    // Whether two formats hold the same properties. QTextFormat's own ==
    // also compares the order in which the properties were set, so a text
    // read back from its stored form (the RTF reader sets them in another
    // order than the editor) would count as changed.
    static bool sameFormat(const QTextCharFormat& a, const QTextCharFormat& b);
    // The same for two lists of formats, pair by pair.
    static bool sameFormats(const QList<QTextCharFormat>& a, const QList<QTextCharFormat>& b);

    // Pictures and the clipboard.
    static AttributedString attributedStringWithImage(const QImage& image);
    static AttributedString attributedStringForDrawingWithImage(const QImage& image);
    // The body of the text's HTML form (no doctype, html, head or body).
    QString htmlRepresentation() const;
    // A document holding the text, for views, HTML and the clipboard.
    void writeToDocument(QTextDocument& document) const;
    // Puts the text on the clipboard as HTML and as plain text (main thread).
    void copyToClipboard() const;

    // Case and repetition: new texts, the receiver unchanged.
    AttributedString uppercaseAttributedString() const;
    AttributedString lowercaseAttributedString() const;
    AttributedString capitalizedAttributedString() const;
    AttributedString repeated(qsizetype count) const;
    AttributedString attributedStringWithMarkdown() const;

    // Changes in place.
    int replaceOccurrencesOfStringWithStringOptions(
        const QString& search, const QString& replacement,
        Qt::CaseSensitivity options = Qt::CaseSensitive);
    void applyTraitsToRange(FontTrait trait, Range range);
    void applyBoldToRange(Range range) { applyTraitsToRange(FontTrait::bold, range); }
    void applyItalicToRange(Range range) { applyTraitsToRange(FontTrait::italic, range); }
    void convertRangeToUpperCase(Range& range);
    // Replaces one UTF-16 unit, keeping its format; nothing outside the text.
    void replaceCharacterAtIndex(qsizetype index, QChar character);
    void formatWithMarkdown();

    // The Markdown passes, in the order formatWithMarkdown runs them.
    void process_markdown_automaticLinks();
    void process_markdown_bracketLinks();
    void process_markdown_emphasis();
    void process_markdown_escapeCharacters();
    // Removes the reference definitions; keys lower-cased, each entry with
    // "key", "url" and, when present, "title".
    QMap<QString, QVariantMap> collect_markdown_url_definitions();

    // The link of a format, or nothing.
    static std::optional<QString> linkOf(const QTextCharFormat& format);

  private:
    void replace(qsizetype start, qsizetype length, const QString& text,
                 const QTextCharFormat& format);
    void remove(qsizetype start, qsizetype length);
    void setLink(qsizetype start, qsizetype length, const QString& url);
    AttributedString withRunsMapped(QString (*map)(const QString&)) const;

    QString text_;
    QList<QTextCharFormat> formats_;  // one per UTF-16 unit
};
