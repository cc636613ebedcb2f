#include "expansion/ExpansionText.h"

ExpansionText ExpansionText::fromAttributedString(const AttributedString& attributed) {
    ExpansionText result(attributed.string());
    bool anyFormat = false;
    QList<QTextCharFormat> formats;
    formats.reserve(attributed.length());
    for (qsizetype i = 0; i < attributed.length(); ++i) {
        formats.append(attributed.formatAt(i));
        anyFormat = anyFormat || formats.back() != QTextCharFormat();
    }
    if (anyFormat) {
        result.formats_ = std::move(formats);
    }
    return result;
}

AttributedString ExpansionText::toAttributedString() const {
    if (!formats_) {
        return AttributedString(text_);
    }
    AttributedString result;
    qsizetype runStart = 0;
    for (qsizetype i = 1; i <= text_.size(); ++i) {
        if (i == text_.size() || (*formats_)[i] != (*formats_)[runStart]) {
            result.append(text_.mid(runStart, i - runStart), (*formats_)[runStart]);
            runStart = i;
        }
    }
    return result;
}

QTextCharFormat ExpansionText::formatAt(qsizetype index) const {
    if (!formats_ || index < 0 || index >= formats_->size()) {
        return {};
    }
    return (*formats_)[index];
}

ExpansionText ExpansionText::mid(qsizetype start, qsizetype length) const {
    ExpansionText result(text_.mid(start, length));
    if (formats_) {
        result.formats_ = formats_->mid(start, length);
    }
    return result;
}

void ExpansionText::replace(qsizetype start, qsizetype length, const QString& text) {
    if (formats_) {
        const QTextCharFormat format = length > 0 ? formatAt(start)
                                       : start > 0 ? formatAt(start - 1)
                                                   : formatAt(start);
        formats_->remove(start, length);
        formats_->insert(start, text.size(), format);
    }
    text_.replace(start, length, text);
}

void ExpansionText::replace(qsizetype start, qsizetype length, const ExpansionText& text) {
    if (!formats_ && !text.formats_) {
        text_.replace(start, length, text.text_);
        return;
    }
    if (!formats_) {
        formats_ = QList<QTextCharFormat>(text_.size());
    }
    formats_->remove(start, length);
    if (text.formats_) {
        for (qsizetype k = 0; k < text.formats_->size(); ++k) {
            formats_->insert(start + k, (*text.formats_)[k]);
        }
    } else {
        formats_->insert(start, text.length(), QTextCharFormat());
    }
    text_.replace(start, length, text.text_);
}

qsizetype ExpansionText::replaceAll(const QString& search, const QString& replacement,
                                    qsizetype start, qsizetype length) {
    if (search.isEmpty()) {
        return 0;
    }
    qsizetype end = start + length;
    qsizetype change = 0;
    qsizetype at = text_.indexOf(search, start);
    while (at >= 0 && at + search.size() <= end) {
        replace(at, search.size(), replacement);
        const qsizetype delta = replacement.size() - search.size();
        end += delta;
        change += delta;
        at = text_.indexOf(search, at + replacement.size());
    }
    return change;
}

void ExpansionText::ensureFormats() {
    if (!formats_) {
        formats_ = QList<QTextCharFormat>(text_.size());
    }
}

void ExpansionText::appendFrom(const ExpansionText& source, qsizetype start, qsizetype count) {
    if (count <= 0 || discarding_) {
        return;
    }
    if (source.formats_) {
        ensureFormats();
        formats_->append(source.formats_->mid(start, count));
    } else if (formats_) {
        formats_->insert(formats_->size(), count, QTextCharFormat());
    }
    text_.append(QStringView(source.text_).mid(start, count));
}

void ExpansionText::append(const QString& text, const QTextCharFormat& format) {
    if (discarding_) {
        return;
    }
    if (!formats_ && format.propertyCount() > 0) {
        ensureFormats();
    }
    if (formats_) {
        formats_->insert(formats_->size(), text.size(), format);
    }
    text_.append(text);
}

void ExpansionText::truncate(qsizetype size) {
    if (formats_ && size < formats_->size()) {
        formats_->resize(size);
    }
    text_.truncate(size);
}
