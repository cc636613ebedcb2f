#pragma once
// Property lists shaped to hurt a reader, assembled byte by byte so that the
// tests can make any shape a writer would never produce: objects shared by
// reference at every level, nesting far past any limit, texts holding NULs,
// references and offsets that point anywhere.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace hostile_plist {

inline QByteArray bigEndian(std::uint64_t value, int width) {
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

// An object's marker with its count (in the low bits, or after it).
inline QByteArray marker(unsigned type, std::uint64_t count) {
    QByteArray out;
    if (count < 15) {
        out.append(static_cast<char>((type << 4) | count));
    } else {
        out.append(static_cast<char>((type << 4) | 0x0F));
        out.append(static_cast<char>(0x13));
        out.append(bigEndian(count, 8));
    }
    return out;
}

// Objects in the binary form; references are `refWidth` bytes wide.
struct Binary {
    std::vector<QByteArray> objects;
    std::uint64_t root = 0;
    int refWidth = 4;

    std::uint64_t add(const QByteArray& object) {
        objects.push_back(object);
        return objects.size() - 1;
    }
    QByteArray refs(const std::vector<std::uint64_t>& members) const {
        QByteArray out;
        for (std::uint64_t m : members) {
            out.append(bigEndian(m, refWidth));
        }
        return out;
    }
    // The text's bytes as they stand, NULs and all.
    std::uint64_t ascii(const QByteArray& text) { return add(marker(0x5, text.size()) + text); }
    std::uint64_t integer(std::uint64_t value) {
        return add(QByteArray(1, '\x13') + bigEndian(value, 8));
    }
    std::uint64_t uid(std::uint32_t value) {
        return add(QByteArray(1, '\x83') + bigEndian(value, 4));
    }
    std::uint64_t array(const std::vector<std::uint64_t>& members) {
        return add(marker(0xA, members.size()) + refs(members));
    }
    std::uint64_t dictionary(const std::vector<std::uint64_t>& keys,
                             const std::vector<std::uint64_t>& values) {
        return add(marker(0xD, keys.size()) + refs(keys) + refs(values));
    }
    // Sets an object's bytes once its members are known.
    void setArray(std::uint64_t index, const std::vector<std::uint64_t>& members) {
        objects[index] = marker(0xA, members.size()) + refs(members);
    }
    void setDictionary(std::uint64_t index, const std::vector<std::uint64_t>& keys,
                       const std::vector<std::uint64_t>& values) {
        objects[index] = marker(0xD, keys.size()) + refs(keys) + refs(values);
    }

    // The file: header, objects, offsets (4 bytes each), trailer.
    QByteArray bytes() const {
        QByteArray out("bplist00");
        std::vector<std::uint64_t> offsets;
        for (const QByteArray& object : objects) {
            offsets.push_back(static_cast<std::uint64_t>(out.size()));
            out.append(object);
        }
        const std::uint64_t table = static_cast<std::uint64_t>(out.size());
        for (std::uint64_t offset : offsets) {
            out.append(bigEndian(offset, 4));
        }
        out.append(QByteArray(6, '\0'));
        out.append(static_cast<char>(4));
        out.append(static_cast<char>(refWidth));
        out.append(bigEndian(objects.size(), 8));
        out.append(bigEndian(root, 8));
        out.append(bigEndian(table, 8));
        return out;
    }
};

// `levels` arrays, each holding the next one twice: read naively, the last
// one is copied 2^levels times.
inline QByteArray sharedArrays(int levels) {
    Binary plist;
    for (int i = 0; i < levels; ++i) {
        const auto next = static_cast<std::uint64_t>(i + 1);
        plist.array({next, next});
    }
    plist.ascii("x");
    return plist.bytes();
}

// `levels` arrays, each holding only the next (the last one empty).
inline QByteArray nestedArrays(int levels, bool dictionaries = false) {
    Binary plist;
    const std::uint64_t key = dictionaries ? plist.ascii("k") : 0;
    const std::uint64_t first = plist.objects.size();
    plist.root = first;
    for (int i = 0; i < levels; ++i) {
        const std::uint64_t next = first + static_cast<std::uint64_t>(i) + 1;
        if (i + 1 == levels) {
            plist.array({});
        } else if (dictionaries) {
            plist.dictionary({key}, {next});
        } else {
            plist.array({next});
        }
    }
    return plist.bytes();
}

inline QByteArray xmlNestedArrays(int levels) {
    QByteArray out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">");
    out.reserve(out.size() + levels * 15 + 16);
    for (int i = 0; i < levels; ++i) {
        out.append("<array>");
    }
    for (int i = 0; i < levels; ++i) {
        out.append("</array>");
    }
    out.append("</plist>");
    return out;
}

// A keyed archive whose "set" is `levels` NSArrays, each holding the next
// one twice by reference.
inline QByteArray archiveOfSharedArrays(int levels) {
    Binary plist;
    const std::uint64_t objectsKey = plist.ascii("NS.objects");
    const std::uint64_t classKey = plist.ascii("$class");
    // $objects: "$null", the class, then the arrays at UIDs 2 ... levels + 1.
    std::vector<std::uint64_t> objectList{plist.ascii("$null")};
    const std::uint64_t className = plist.ascii("$classname");
    objectList.push_back(plist.dictionary({className}, {plist.ascii("NSArray")}));
    const std::uint64_t classRef = plist.uid(1);
    for (int i = 0; i < levels; ++i) {
        const std::uint64_t members =
            i + 1 < levels ? plist.array({plist.uid(i + 3), plist.uid(i + 3)}) : plist.array({});
        objectList.push_back(plist.dictionary({objectsKey, classKey}, {members, classRef}));
    }
    const std::uint64_t objects = plist.array(objectList);
    const std::uint64_t top = plist.dictionary({plist.ascii("set")}, {plist.uid(2)});
    plist.root =
        plist.dictionary({plist.ascii("$archiver"), plist.ascii("$objects"), plist.ascii("$top")},
                         {plist.ascii("NSKeyedArchiver"), objects, top});
    return plist.bytes();
}

}  // namespace hostile_plist
