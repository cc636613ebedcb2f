#pragma once
// Writes binary property lists ("bplist00") from a flat table of objects.
//
// Objects are added one by one and referred to by the Ref each add returns;
// arrays and dictionaries take the refs of their members, which may be added
// before or after them. Texts, data, numbers, dates, booleans and UIDs are stored
// once however often they are added, so a table that repeats its keys stays
// small.
// finish() lays the table out in one pass: the refs and offsets take the
// fewest bytes that hold them, and the whole write is linear in the size of
// the table.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

class BinaryPlistWriter {
  public:
    using Ref = std::uint32_t;

    Ref string(const QString& text);
    // Integers of 1, 2 and 4 bytes are unsigned; a negative one takes 8 bytes
    // in two's complement.
    Ref integer(std::int64_t value);
    Ref real(double value);
    Ref boolean(bool value);
    // Seconds since 2001-01-01 00:00:00 UTC.
    Ref date(double seconds);
    Ref data(QByteArrayView bytes);
    // A keyed archive's reference to its object with this index.
    Ref uid(std::uint32_t value);
    Ref array(std::span<const Ref> items);
    // keys and values have the same length; keys refer to texts.
    Ref dictionary(std::span<const Ref> keys, std::span<const Ref> values);

    std::size_t objectCount() const { return objects_.size(); }

    // The property list whose root is top. Every ref given to a container
    // must name an object of this table.
    QByteArray finish(Ref top) const;

  private:
    enum class Kind : std::uint8_t { Encoded, Array, Dictionary };
    struct Object {
        std::uint64_t begin;  // into encoded_, or into refs_ for a container
        std::uint32_t count;  // bytes, or members (a dictionary's pairs)
        Kind kind;
    };

    Ref addEncoded(const char* bytes, std::size_t size);
    Ref addScalar(std::unordered_map<std::uint64_t, Ref>& seen, std::uint64_t key, const char* bytes,
                  std::size_t size);
    Ref addContainer(Kind kind, std::span<const Ref> first, std::span<const Ref> second);

    std::vector<Object> objects_;
    QByteArray encoded_;      // the bytes of every object that is not a container
    std::vector<Ref> refs_;   // the members of the containers, one run each
    QHash<QString, Ref> strings_;
    QHash<QByteArray, Ref> datas_;
    std::unordered_map<std::uint64_t, Ref> integers_;
    std::unordered_map<std::uint64_t, Ref> reals_;
    std::unordered_map<std::uint64_t, Ref> dates_;
    std::unordered_map<std::uint64_t, Ref> uids_;
    Ref booleans_[2] = {0, 0};
    bool haveBoolean_[2] = {false, false};
};
