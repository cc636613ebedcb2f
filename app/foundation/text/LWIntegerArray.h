#pragma once
// A growable array of signed 32-bit integers with value semantics. Its data
// form is big-endian whatever the machine: the typing buffer stores its
// keystroke timings in the settings in that form, so the byte order is fixed.
// Storage beyond the count always holds zeros, so growing exposes zeros.
#include <QByteArray>
#include <QString>

#include <unicode/uniset.h>

#include <cstdint>
#include <vector>

class LWIntegerArray {
  public:
    static constexpr quint64 notFound = ~quint64(0);

    LWIntegerArray() = default;
    // Empty, with zero-filled room for n entries raised to a multiple of 16.
    static LWIntegerArray arrayWithCapacity(quint64 capacity);
    // Big-endian 32-bit integers; trailing bytes that fill no integer ignored.
    static LWIntegerArray arrayWithData(const QByteArray& data);
    // Runs of decimal digits, "-" directly before a run making it negative;
    // trailing zero entries trimmed. "3, -4;5-6" gives 3, -4, 5, 6.
    static LWIntegerArray arrayWithString(const QString& text);
    // The code points of the text, then trimmed.
    static LWIntegerArray arrayWithUTF32Numbers(const QString& text);

    void needSpace(quint64 n);
    void resize(quint64 n);
    void trim();

    quint64 count() const { return count_; }
    quint64 capacity() const { return storage_.size(); }
    const std::int32_t* intArray() const { return storage_.data(); }
    std::int32_t* intArray() { return storage_.data(); }

    std::int32_t integerAtIndex(quint64 index) const;
    quint64 indexOfInteger(std::int32_t value) const;
    quint64 indexOfIntegerInRange(std::int32_t value, quint64 location, quint64 length) const;
    bool containsInteger(std::int32_t value) const;

    void setIntegerAtIndex(std::int32_t value, quint64 index);
    void addInteger(std::int32_t value);
    void replaceIntegerAtIndexWithInteger(quint64 index, std::int32_t value);
    void insertIntegerAtIndex(std::int32_t value, quint64 index);
    void addIntegerArray(const LWIntegerArray& other);
    void removeIntegerAtIndex(quint64 index);
    void removeInteger(std::int32_t value);
    void removeAllIntegers();
    void sortAscending();
    void sortDescending();

    bool isEqual(const LWIntegerArray& other) const;
    bool operator==(const LWIntegerArray& other) const { return isEqual(other); }
    bool isEqualToExceptValueAtIndex(const LWIntegerArray& other, quint64 index) const;
    // notFound when there is no difference, either array is empty or other is null.
    quint64 indexOfFirstDifferenceFrom(const LWIntegerArray* other) const;
    // -1, 0 or 1; a missing other array orders first (gives 1).
    int compare(const LWIntegerArray* other) const;
    quint64 hash() const;

    icu::UnicodeSet characterSet() const;
    QString description() const;
    QString tabDelimitedString() const;
    QString UTF32NumbersAsString() const;
    QByteArray data() const;
    void swapByteOrder();

  private:
    std::vector<std::int32_t> storage_;
    quint64 count_ = 0;
};
