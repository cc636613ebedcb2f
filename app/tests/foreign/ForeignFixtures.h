#pragma once
// Fixtures for the foreign-format readers, written by the tests: property
// lists (XML or binary) from QVariant values, zip archives through
// libarchive's writer, and archived attributed strings.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QVariant>

#include <archive.h>
#include <archive_entry.h>
#include <plist/plist.h>

#include <cstdlib>
#include <functional>

#include "model/setfiles/KeyedArchive.h"

namespace foreign_test {

inline plist_t plistFrom(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QVariantMap: {
            plist_t dict = plist_new_dict();
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                plist_dict_set_item(dict, it.key().toUtf8().constData(), plistFrom(it.value()));
            }
            return dict;
        }
        case QMetaType::QVariantList: {
            plist_t array = plist_new_array();
            for (const QVariant& element : value.toList()) {
                plist_array_append_item(array, plistFrom(element));
            }
            return array;
        }
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            return plist_new_data(data.constData(), static_cast<uint64_t>(data.size()));
        }
        case QMetaType::Bool:
            return plist_new_bool(value.toBool());
        case QMetaType::Int:
        case QMetaType::LongLong:
            return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
        case QMetaType::Double:
            return plist_new_real(value.toDouble());
        default:
            return plist_new_string(value.toString().toUtf8().constData());
    }
}

inline QByteArray plistBytes(const QVariant& value, bool binary = false) {
    plist_t root = plistFrom(value);
    char* out = nullptr;
    uint32_t length = 0;
    if (binary) {
        plist_to_bin(root, &out, &length);
    } else {
        plist_to_xml(root, &out, &length);
    }
    QByteArray bytes(out, static_cast<qsizetype>(length));
    free(out);
    plist_free(root);
    return bytes;
}

inline QString writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// One entry of a zip written by the test.
struct ZipEntry {
    enum Kind { File, Folder, Link };
    ZipEntry(QString entryName, QByteArray entryData = {}, Kind entryKind = File, QString target = {})
        : name(std::move(entryName)), data(std::move(entryData)), kind(entryKind), linkTarget(std::move(target)) {}
    QString name;
    QByteArray data;
    Kind kind = File;
    QString linkTarget;
};

// Writes the entries; `generate` may add many more without building a list.
inline QString writeZip(const QString& path, const QList<ZipEntry>& entries,
                        const std::function<void(const std::function<void(const ZipEntry&)>&)>& generate = {}) {
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    archive_write_open_filename(zip, QFile::encodeName(path).constData());
    const auto add = [zip](const ZipEntry& e) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.toUtf8().constData());
        if (e.kind == ZipEntry::Folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (e.kind == ZipEntry::Link) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.linkTarget.toUtf8().constData());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, e.data.size());
        }
        archive_write_header(zip, entry);
        if (e.kind == ZipEntry::File && !e.data.isEmpty()) {
            archive_write_data(zip, e.data.constData(), static_cast<size_t>(e.data.size()));
        }
        archive_entry_free(entry);
    };
    for (const ZipEntry& e : entries) {
        add(e);
    }
    if (generate) {
        generate(add);
    }
    archive_write_close(zip);
    archive_write_free(zip);
    return path;
}

// An attributed string object for a keyed archive: runs of (text, attributes).
inline QVariant attributedObject(const QList<std::pair<QString, QVariantMap>>& runs) {
    QString text;
    QVariantList attributes;
    QByteArray info;
    const auto varint = [&info](quint64 value) {
        do {
            unsigned char byte = value & 0x7F;
            value >>= 7;
            if (value) {
                byte |= 0x80;
            }
            info.append(static_cast<char>(byte));
        } while (value);
    };
    for (qsizetype i = 0; i < runs.size(); ++i) {
        text += runs[i].first;
        attributes.append(runs[i].second);
        varint(static_cast<quint64>(runs[i].first.size()));
        varint(static_cast<quint64>(i));
    }
    ArchivedObject string{QStringLiteral("NSAttributedString"),
                          {{QStringLiteral("NSString"), text},
                           {QStringLiteral("NSAttributes"), attributes},
                           {QStringLiteral("NSAttributeInfo"), info}}};
    return QVariant::fromValue(string);
}

// The same as an archive of its own.
inline QByteArray archivedAttributedString(const QList<std::pair<QString, QVariantMap>>& runs) {
    return KeyedArchive::encode({{QStringLiteral("root"), attributedObject(runs)}});
}

inline QVariantMap boldFont() {
    return {{QStringLiteral("NSFont"),
             QVariant::fromValue(ArchivedObject{QStringLiteral("NSFont"),
                                                {{QStringLiteral("NSName"), QStringLiteral("Helvetica-Bold")},
                                                 {QStringLiteral("NSSize"), 12.0}}})}};
}

inline QVariantMap redColour() {
    return {{QStringLiteral("NSColor"),
             QVariant::fromValue(ArchivedObject{QStringLiteral("NSColor"),
                                                {{QStringLiteral("NSColorSpace"), 1},
                                                 {QStringLiteral("NSRGB"), QByteArray("1 0 0", 6)}}})}};
}

}  // namespace foreign_test
