#include "exchange/foreign/SecureUnpack.h"

#include "foundation/Logger.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <vector>

namespace exchange::foreign {

namespace {

struct ArchiveReader {
    archive* handle = archive_read_new();
    ~ArchiveReader() { archive_read_free(handle); }
};
struct DiskWriter {
    archive* handle = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(handle); }
};

// Whether an entry's name stays inside the folder: relative, no ".."
// component, not empty.
bool nameStaysInside(const QString& name) {
    if (name.isEmpty() || name.startsWith(u'/')) {
        return false;
    }
    for (const QStringView part : QStringView(name).split(u'/')) {
        if (part == QLatin1String("..")) {
            return false;
        }
    }
    return true;
}

// The folders above an entry: its name's components before the last,
// empty and "." ones not counted ("a/b/" is a folder inside "a").
qsizetype foldersAbove(const QString& name) {
    qsizetype components = 0;
    for (const QStringView part : QStringView(name).split(u'/', Qt::SkipEmptyParts)) {
        if (part != QLatin1String(".")) {
            ++components;
        }
    }
    return std::max<qsizetype>(0, components - 1);
}

// Unpacks into `folder` (its canonical path); the reason of a refusal, or
// empty.
QString unpackInto(const QString& archivePath, const QString& folder, const UnpackLimits& limits) {
    const qint64 packedBytes = QFileInfo(archivePath).size();
    const qint64 ratioCap = limits.maxRatio * packedBytes + 1024 * 1024;
    ArchiveReader reader;
    archive_read_support_format_zip(reader.handle);
    if (archive_read_open_filename(reader.handle, QFile::encodeName(archivePath).constData(), 64 * 1024) !=
        ARCHIVE_OK) {
        return QStringLiteral("The file is not a readable zip archive.");
    }
    // Names are checked here before the folder is put in front of them (so
    // the absolute-path refusal is ours); libarchive still refuses ".." and
    // writing through a link on its own.
    DiskWriter writer;
    archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                      ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    qint64 entries = 0;
    qint64 written = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.handle, &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status < ARCHIVE_WARN) {
            return QStringLiteral("The archive is damaged and was not unpacked.");
        }
        if (++entries > limits.maxEntries) {
            return QStringLiteral("The archive holds more than %1 entries and was not unpacked.")
                .arg(limits.maxEntries);
        }
        const char* rawName = archive_entry_pathname(entry);
        const QString name = rawName ? QString::fromUtf8(rawName) : QString();
        if (!nameStaysInside(name)) {
            return QStringLiteral("The archive holds an entry whose name leads outside its folder.");
        }
        if (foldersAbove(name) > limits.maxDepth) {
            return QStringLiteral("The archive holds an entry inside more than %1 folders and was not unpacked.")
                .arg(limits.maxDepth);
        }
        const mode_t type = archive_entry_filetype(entry);
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) != nullptr ||
            archive_entry_symlink(entry) != nullptr) {
            return QStringLiteral("The archive holds a link or a special file; only files and folders are unpacked.");
        }
        const QByteArray target = QFile::encodeName(folder + u'/' + name);
        archive_entry_set_pathname(entry, target.constData());
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0700 : 0600);
        if (archive_write_header(writer.handle, entry) != ARCHIVE_OK) {
            return QStringLiteral("An entry of the archive could not be unpacked safely.");
        }
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.handle, &block, &size, &offset);
                if (read == ARCHIVE_EOF) {
                    break;
                }
                if (read < ARCHIVE_WARN) {
                    return QStringLiteral("The archive is damaged and was not unpacked.");
                }
                written += static_cast<qint64>(size);
                if (written > limits.maxTotalBytes) {
                    return QStringLiteral("The archive unpacks to more than %1 MB and was not unpacked.")
                        .arg(limits.maxTotalBytes / (1024 * 1024));
                }
                if (written > ratioCap) {
                    return QStringLiteral("The archive unpacks to far more than its own size (a zip bomb) and was not unpacked.");
                }
                if (archive_write_data_block(writer.handle, block, size, offset) != ARCHIVE_OK) {
                    return QStringLiteral("An entry of the archive could not be written.");
                }
            }
        }
        if (archive_write_finish_entry(writer.handle) != ARCHIVE_OK) {
            return QStringLiteral("An entry of the archive could not be written.");
        }
    }
    return {};
}

}  // namespace

UnpackedArchive::UnpackedArchive() = default;
UnpackedArchive::~UnpackedArchive() = default;
UnpackedArchive::UnpackedArchive(UnpackedArchive&&) noexcept = default;
UnpackedArchive& UnpackedArchive::operator=(UnpackedArchive&&) noexcept = default;

QString UnpackedArchive::folder() const {
    return dir_ ? QDir(dir_->path()).canonicalPath() : QString();
}

UnpackedArchive unpackZip(const QString& archivePath, const QString& parentFolder, const UnpackLimits& limits) {
    UnpackedArchive result;
    // mkdtemp: a new folder only this user may enter.
    auto dir = std::make_unique<QTemporaryDir>(parentFolder + QStringLiteral("/quillmate-unpack-XXXXXX"));
    if (!dir->isValid()) {
        result.error = QStringLiteral("No private folder could be made to unpack the archive.");
        return result;
    }
    const QString folder = QDir(dir->path()).canonicalPath();
    // Unpacked right here, while the caller waits: no events are handled in
    // the middle of an import (a timer's autosave, a subscription check or
    // the keystroke capture would otherwise run with the import half done).
    // The caps above bound the wait.
    result.error = unpackInto(archivePath, folder, limits);
    if (!result.ok()) {
        Logger::logWithLevel(Logger::Info, "archive refused: %@", result.error);
        return result;  // `dir` goes with its contents
    }
    result.dir_ = std::move(dir);
    return result;
}

UnpackedArchive unpackZip(const QString& archivePath) {
    return unpackZip(archivePath, QDir::tempPath());
}

QStringList regularFilesBelow(const QString& folder, qsizetype maxFiles, qsizetype maxDepth) {
    // Folder by folder, each listed once with its path relative to `folder`;
    // links are never followed, and folders below the depth cap not entered.
    struct Pending {
        QString relative;
        qsizetype depth;
    };
    QStringList files;
    std::vector<Pending> pending{{QString(), 0}};
    const QDir base(folder);
    while (!pending.empty() && files.size() < maxFiles) {
        const Pending current = std::move(pending.back());
        pending.pop_back();
        const QDir dir(current.relative.isEmpty() ? folder : base.filePath(current.relative));
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo& info : entries) {
            if (info.isSymLink()) {
                continue;
            }
            const QString relative =
                current.relative.isEmpty() ? info.fileName() : current.relative + u'/' + info.fileName();
            if (info.isDir()) {
                if (current.depth < maxDepth) {
                    pending.push_back({relative, current.depth + 1});
                }
            } else if (info.isFile() && files.size() < maxFiles) {
                files.append(relative);
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace exchange::foreign
