#pragma once
// The text of one expansion while it is processed: UTF-16 characters that may
// carry character formats (a formatted rule), edited in place by every step.
// Formats follow their characters; text inserted without formats of its own
// takes the format of the first character it replaces (or of the character
// before it). A plain rule's text carries no formats at all, so processing
// plain text costs no more than editing a string.
#include <QList>
#include <QString>
#include <QTextCharFormat>

#include <optional>

#include "foundation/text/AttributedString.h"

class ExpansionText {
  public:
    ExpansionText() = default;
    explicit ExpansionText(QString text) : text_(std::move(text)) {}
    static ExpansionText fromAttributedString(const AttributedString& attributed);
    AttributedString toAttributedString() const;

    const QString& string() const { return text_; }
    qsizetype length() const { return text_.size(); }
    bool isFormatted() const { return formats_.has_value(); }
    QTextCharFormat formatAt(qsizetype index) const;

    ExpansionText mid(qsizetype start, qsizetype length) const;
    void replace(qsizetype start, qsizetype length, const QString& text);
    void replace(qsizetype start, qsizetype length, const ExpansionText& text);
    void remove(qsizetype start, qsizetype length) { replace(start, length, QString()); }
    // Replaces every occurrence inside [start, start + length) and answers
    // the change of length.
    qsizetype replaceAll(const QString& search, const QString& replacement, qsizetype start,
                         qsizetype length);

    // Building a text from the end: parts of another text with their
    // formats, inserted text with a given format, whole texts.
    void reserve(qsizetype size) { text_.reserve(size); }
    void appendFrom(const ExpansionText& source, qsizetype start, qsizetype count);
    void append(const QString& text, const QTextCharFormat& format = QTextCharFormat());
    void append(const ExpansionText& text) { appendFrom(text, 0, text.length()); }
    void truncate(qsizetype size);
    // A text that ignores everything appended to it: the collecting pass of
    // the marker parser reads without writing.
    static ExpansionText discardingSink() {
        ExpansionText sink;
        sink.discarding_ = true;
        return sink;
    }

    // Formats compare by their properties, not by the order they were set in.
    bool operator==(const ExpansionText& other) const {
        return text_ == other.text_ && formats_.has_value() == other.formats_.has_value() &&
               (!formats_ || AttributedString::sameFormats(*formats_, *other.formats_));
    }

  private:
    void ensureFormats();

    QString text_;
    // One format per UTF-16 unit, present only for formatted text.
    std::optional<QList<QTextCharFormat>> formats_;
    bool discarding_ = false;
};
