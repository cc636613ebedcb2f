#pragma once
// Binary ("bplist00") and XML property lists from outside, read into a flat
// table of values in time and memory linear in the bytes.
//
// A binary property list refers to its objects by number, and one object may
// be referred to from many places: the table keeps each object once, so a
// file that shares an array at every level of its nesting stays the size of
// the file. Each value's nesting and the number of values it stands for when
// every shared reference is counted where it is met ("expanded") are worked
// out once, so callers can refuse a file that would grow without copying it.
//
// Every check happens before a value is used: the trailer, the offset table,
// every reference, every length, the nesting and cycles. Texts keep every
// character they hold (a NUL included); nothing in a file's shape can stop
// the process, and every refusal says why.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <limits>
#include <vector>

namespace PlistDocument {

enum class Kind : std::uint8_t { Boolean, Integer, Real, Date, Data, Text, Uid, Array, Dictionary };

// How a text's bytes are stored.
enum class TextEncoding : std::uint8_t { Utf8, Utf16BigEndian, Utf16Native };

struct Node {
    Kind kind = Kind::Boolean;
    TextEncoding encoding = TextEncoding::Utf8;
    bool boolean = false;
    // Texts and data: the bytes at `first` in the document's storage, `count`
    // long (a UTF-16 text counts its bytes). Arrays: `count` members whose
    // indices start at `first` in the document's refs. Dictionaries: `count`
    // keys from `first`, then their `count` values.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    union {
        std::int64_t integer;  // Integer (unsigned 64-bit numbers in two's complement)
        double real;           // Real, and Date in seconds since 2001-01-01 UTC
        std::uint64_t uid;     // Uid: a keyed archive's reference to its object
    };
    Node() : integer(0) {}
};

struct Limits {
    qsizetype maxBytes = 64 * 1024 * 1024;
    int maxDepth = 64;  // nesting of arrays and dictionaries
    // Values the root stands for when shared values count at every reference.
    std::uint64_t maxExpandedValues = 1'000'000;
    // Objects of a binary list's table, values of an XML list: each takes a
    // node in memory, so their number is held to what the callers can use.
    std::uint64_t maxObjects = 1'000'000;
};

constexpr std::uint64_t unlimitedValues = std::numeric_limits<std::uint64_t>::max();

struct Document {
    QByteArray storage;  // the bytes texts and data point into
    std::vector<Node> nodes;
    std::vector<std::uint32_t> refs;  // container members, by node index
    std::uint32_t root = 0;
    std::uint64_t expandedValues = 0;  // values of the root, shared ones counted at every reference

    const Node& node(std::uint32_t index) const { return nodes[index]; }
    Kind kind(std::uint32_t index) const { return nodes[index].kind; }
    std::uint32_t member(const Node& container, std::uint32_t position) const {
        return refs[container.first + position];
    }
    // A dictionary's key and value at a position.
    std::uint32_t keyAt(const Node& dictionary, std::uint32_t position) const {
        return refs[dictionary.first + position];
    }
    std::uint32_t valueAt(const Node& dictionary, std::uint32_t position) const {
        return refs[dictionary.first + dictionary.count + position];
    }
    // The value of the first key with this text (only for dictionaries), or
    // none (answers false).
    bool find(const Node& dictionary, QLatin1StringView key, std::uint32_t* value) const;

    QString text(std::uint32_t index) const;     // empty unless a Text
    QByteArray data(std::uint32_t index) const;  // empty unless Data
    // Whether a Text holds exactly this Latin-1 text (no copy made).
    bool textEquals(std::uint32_t index, QLatin1StringView expected) const;
};

struct ReadResult {
    Document document;
    QString error;         // why the bytes were refused; empty on success
    bool damaged = false;  // refused for its form, not for a limit
    bool ok() const { return error.isEmpty(); }
};

// Reads "bplist00…" (other versions are refused) or XML ("<?xml", "<plist",
// "<!DOCTYPE" after blanks); anything else is refused.
ReadResult read(const QByteArray& bytes, const Limits& limits);
bool looksLikeBinary(QByteArrayView bytes);
bool looksLikeXml(QByteArrayView bytes);

namespace internal {
ReadResult readBinary(const QByteArray& bytes, const Limits& limits);
ReadResult readXml(const QByteArray& bytes, const Limits& limits);
// Checks the nesting from the root (no cycles, no deeper than the limit) and
// counts the values it stands for; sets error when refused.
void measure(Document& document, const Limits& limits, QString* error);
}  // namespace internal

}  // namespace PlistDocument
