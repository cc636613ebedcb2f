#include "foundation/text/LWIntegerArray.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <new>

namespace {

quint64 roundedUpTo16(quint64 n) {
    return (n + 15) / 16 * 16;
}

}  // namespace

LWIntegerArray LWIntegerArray::arrayWithCapacity(quint64 capacity) {
    LWIntegerArray array;
    array.needSpace(capacity);
    return array;
}

LWIntegerArray LWIntegerArray::arrayWithData(const QByteArray& data) {
    LWIntegerArray array;
    const quint64 n = static_cast<quint64>(data.size()) / 4;
    array.resize(n);
    for (quint64 i = 0; i < n; ++i) {
        array.storage_[i] = qFromBigEndian<std::int32_t>(data.constData() + i * 4);
    }
    return array;
}

LWIntegerArray LWIntegerArray::arrayWithString(const QString& text) {
    LWIntegerArray array = arrayWithCapacity(16);
    bool inRun = false;
    bool negative = false;
    std::uint32_t value = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const QChar c = i < text.size() ? text[i] : QChar();
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (digit) {
            if (!inRun) {
                inRun = true;
                value = 0;
                // A "-" that ends the previous run only separates.
                negative =
                    i > 0 && text[i - 1] == QLatin1Char('-') &&
                    !(i > 1 && text[i - 2] >= QLatin1Char('0') && text[i - 2] <= QLatin1Char('9'));
            }
            value = value * 10 + static_cast<std::uint32_t>(c.unicode() - '0');  // wraps in 32 bits
            continue;
        }
        if (inRun) {
            array.addInteger(static_cast<std::int32_t>(negative ? 0u - value : value));
            inRun = false;
        }
    }
    array.trim();
    return array;
}

LWIntegerArray LWIntegerArray::arrayWithUTF32Numbers(const QString& text) {
    LWIntegerArray array;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                array.addInteger(
                    static_cast<std::int32_t>(QChar::surrogateToUcs4(unit, text[i + 1].unicode())));
                ++i;
            }
            continue;
        }
        array.addInteger(unit);
    }
    array.trim();
    return array;
}

void LWIntegerArray::needSpace(quint64 n) {
    if (storage_.size() >= n) {
        return;
    }
    try {
        storage_.resize(roundedUpTo16(n), 0);
    } catch (const std::bad_alloc&) {
        // Leave the array as it was: callers see the old capacity.
    } catch (const std::length_error&) {
    }
}

void LWIntegerArray::resize(quint64 n) {
    if (n == 0) {
        storage_.clear();
        storage_.shrink_to_fit();
        count_ = 0;
        return;
    }
    if (n > count_) {
        needSpace(n);
        if (storage_.size() < n) {
            return;
        }
    } else {
        storage_.resize(n);
        storage_.shrink_to_fit();
    }
    count_ = n;
}

void LWIntegerArray::trim() {
    quint64 n = count_;
    while (n > 0 && storage_[n - 1] == 0) {
        --n;
    }
    if (n != count_) {
        resize(n);
    }
}

std::int32_t LWIntegerArray::integerAtIndex(quint64 index) const {
    return index < count_ ? storage_[index] : 0;
}

quint64 LWIntegerArray::indexOfInteger(std::int32_t value) const {
    return indexOfIntegerInRange(value, 0, count_);
}

quint64 LWIntegerArray::indexOfIntegerInRange(std::int32_t value, quint64 location,
                                              quint64 length) const {
    const quint64 end = std::min(count_, location + std::min(length, count_));
    for (quint64 i = location; i < end; ++i) {
        if (storage_[i] == value) {
            return i;
        }
    }
    return notFound;
}

bool LWIntegerArray::containsInteger(std::int32_t value) const {
    return indexOfInteger(value) != notFound;
}

void LWIntegerArray::setIntegerAtIndex(std::int32_t value, quint64 index) {
    if (index >= count_) {
        resize(index + 1);
        if (count_ <= index) {
            return;
        }
    }
    storage_[index] = value;
}

void LWIntegerArray::addInteger(std::int32_t value) {
    setIntegerAtIndex(value, count_);
}

void LWIntegerArray::replaceIntegerAtIndexWithInteger(quint64 index, std::int32_t value) {
    setIntegerAtIndex(value, index);
}

void LWIntegerArray::insertIntegerAtIndex(std::int32_t value, quint64 index) {
    if (index >= count_) {
        setIntegerAtIndex(value, index);
        return;
    }
    resize(count_ + 1);
    std::move_backward(storage_.begin() + static_cast<std::ptrdiff_t>(index),
                       storage_.begin() + static_cast<std::ptrdiff_t>(count_ - 1),
                       storage_.begin() + static_cast<std::ptrdiff_t>(count_));
    storage_[index] = value;
}

void LWIntegerArray::addIntegerArray(const LWIntegerArray& other) {
    const quint64 start = count_;
    const quint64 added = other.count_;
    resize(start + added);
    std::copy_n(other.storage_.begin(), added,
                storage_.begin() + static_cast<std::ptrdiff_t>(start));
}

void LWIntegerArray::removeIntegerAtIndex(quint64 index) {
    if (index >= count_) {
        return;
    }
    std::move(storage_.begin() + static_cast<std::ptrdiff_t>(index + 1),
              storage_.begin() + static_cast<std::ptrdiff_t>(count_),
              storage_.begin() + static_cast<std::ptrdiff_t>(index));
    --count_;
    storage_[count_] = 0;
}

void LWIntegerArray::removeInteger(std::int32_t value) {
    const auto end = storage_.begin() + static_cast<std::ptrdiff_t>(count_);
    const auto kept = std::remove(storage_.begin(), end, value);
    std::fill(kept, end, 0);
    count_ = static_cast<quint64>(kept - storage_.begin());
}

void LWIntegerArray::removeAllIntegers() {
    resize(0);
}

void LWIntegerArray::sortAscending() {
    std::sort(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(count_));
}

void LWIntegerArray::sortDescending() {
    std::sort(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(count_),
              std::greater<>());
}

bool LWIntegerArray::isEqual(const LWIntegerArray& other) const {
    return count_ == other.count_ &&
           std::equal(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(count_),
                      other.storage_.begin());
}

bool LWIntegerArray::isEqualToExceptValueAtIndex(const LWIntegerArray& other, quint64 index) const {
    if (count_ != other.count_) {
        return false;
    }
    for (quint64 i = 0; i < count_; ++i) {
        if (i != index && storage_[i] != other.storage_[i]) {
            return false;
        }
    }
    return true;
}

quint64 LWIntegerArray::indexOfFirstDifferenceFrom(const LWIntegerArray* other) const {
    if (other == nullptr || count_ == 0 || other->count_ == 0) {
        return notFound;
    }
    const quint64 n = std::min(count_, other->count_);
    for (quint64 i = 0; i < n; ++i) {
        if (storage_[i] != other->storage_[i]) {
            return i;
        }
    }
    return notFound;
}

int LWIntegerArray::compare(const LWIntegerArray* other) const {
    if (other == nullptr) {
        return 1;
    }
    const quint64 n = std::min(count_, other->count_);
    for (quint64 i = 0; i < n; ++i) {
        if (storage_[i] != other->storage_[i]) {
            return storage_[i] < other->storage_[i] ? -1 : 1;
        }
    }
    if (count_ == other->count_) {
        return 0;
    }
    return count_ < other->count_ ? -1 : 1;
}

quint64 LWIntegerArray::hash() const {
    if (count_ == 0) {
        return 0;
    }
    const auto first = static_cast<std::int64_t>(storage_[0]);
    const auto last = static_cast<std::int64_t>(storage_[count_ - 1]);
    return count_ | static_cast<quint64>(32 * first + last);
}

icu::UnicodeSet LWIntegerArray::characterSet() const {
    icu::UnicodeSet set;
    for (quint64 i = 0; i < count_; ++i) {
        if (storage_[i] >= 0 && storage_[i] <= 0x10FFFF) {
            set.add(storage_[i]);
        }
    }
    return set;
}

QString LWIntegerArray::description() const {
    QStringList entries;
    for (quint64 i = 0; i < count_; ++i) {
        entries.append(QString::number(storage_[i]));
    }
    return QLatin1Char('(') + entries.join(QLatin1String(", ")) + QLatin1Char(')');
}

QString LWIntegerArray::tabDelimitedString() const {
    QStringList entries;
    for (quint64 i = 0; i < count_; ++i) {
        entries.append(QString::number(storage_[i]));
    }
    return entries.join(QLatin1Char('\t'));
}

QString LWIntegerArray::UTF32NumbersAsString() const {
    QString text;
    for (quint64 i = 0; i < count_; ++i) {
        const auto value = static_cast<std::uint32_t>(storage_[i]);
        if (value > 0xFFFF && value <= 0x10FFFF) {
            text += QChar(QChar::highSurrogate(value));
            text += QChar(QChar::lowSurrogate(value));
        } else {
            text += QChar(static_cast<char16_t>(value));
        }
    }
    return text;
}

QByteArray LWIntegerArray::data() const {
    QByteArray bytes(static_cast<qsizetype>(count_ * 4), Qt::Uninitialized);
    for (quint64 i = 0; i < count_; ++i) {
        qToBigEndian<std::int32_t>(storage_[i], bytes.data() + i * 4);
    }
    return bytes;
}

void LWIntegerArray::swapByteOrder() {
    for (quint64 i = 0; i < count_; ++i) {
        storage_[i] = static_cast<std::int32_t>(qbswap(static_cast<std::uint32_t>(storage_[i])));
    }
}
