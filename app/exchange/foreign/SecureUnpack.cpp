#include "exchange/foreign/SecureUnpack.h"

#include "foundation/Logger.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What the entries seen so far add up to, against the caps.
struct UnpackTally {
    qint64 entries = 0;
    qint64 bytes = 0;
    // The folders named so far, by a hash of their path inside the archive.
    std::unordered_set<std::uint64_t> folders;
};

// The reason to refuse the entry, or empty; counts it and its folders.
QString refusalOfEntry(archive_entry* entry, const QString& name, const UnpackLimits& limits,
                       UnpackTally& tally) {
    if (++tally.entries > limits.maxEntries) {
        return QStringLiteral("The archive holds more than %1 entries and was not unpacked.")
            .arg(limits.maxEntries);
    }
    if (!nameStaysInside(name)) {
        return QStringLiteral("The archive holds an entry whose name leads outside its folder.");
    }
    if (foldersAbove(name) > limits.maxDepth) {
        return QStringLiteral(
                   "The archive holds an entry inside more than %1 folders and was not unpacked.")
            .arg(limits.maxDepth);
    }
    const mode_t type = archive_entry_filetype(entry);
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr) {
        return QStringLiteral(
            "The archive holds a link or a special file; only files and folders are unpacked.");
    }
    // Every folder above the entry (and the entry itself when it is one),
    // hashed as its path grows: a name costs its length, not its depth
    // times its length.
    const QByteArray bytes = name.toUtf8();
    std::uint64_t hash = 1469598103934665603ULL;
    const auto countFolder = [&] {
        if (hash != 1469598103934665603ULL) {
            tally.folders.insert(hash);
        }
    };
    for (const char c : bytes) {
        if (c == '/') {
            countFolder();
        }
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    if (type == AE_IFDIR) {
        countFolder();
    }
    if (static_cast<qint64>(tally.folders.size()) > limits.maxFolders) {
        return QStringLiteral("The archive holds more than %1 folders and was not unpacked.")
            .arg(limits.maxFolders);
    }
    return {};
}

QString refusalOfBytes(qint64 bytes, qint64 ratioCap, const UnpackLimits& limits) {
    if (bytes > limits.maxTotalBytes) {
        return QStringLiteral("The archive unpacks to more than %1 MB and was not unpacked.")
            .arg(limits.maxTotalBytes / (1024 * 1024));
    }
    if (bytes > ratioCap) {
        return QStringLiteral(
            "The archive unpacks to far more than its own size (a zip bomb) and was not unpacked.");
    }
    return {};
}

QString unpackEntryName(archive_entry* entry) {
    const char* rawName = archive_entry_pathname(entry);
    return rawName ? QString::fromUtf8(rawName) : QString();
}

bool openZipReader(ArchiveReader& reader, const QString& archivePath) {
    archive_read_support_format_zip(reader.handle);
    return archive_read_open_filename(reader.handle, QFile::encodeName(archivePath).constData(),
                                      64 * 1024) == ARCHIVE_OK;
}

// The caps over the archive's directory, before anything is written: its
// entries' names and kinds, and the sizes they declare. A bomb or an archive
// of thousands of folders is refused here at the cost of reading its headers.
QString surveyArchive(const QString& archivePath, qint64 ratioCap, const UnpackLimits& limits) {
    ArchiveReader reader;
    if (!openZipReader(reader, archivePath)) {
        return QStringLiteral("The file is not a readable zip archive.");
    }
    UnpackTally tally;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.handle, &entry);
        if (status == ARCHIVE_EOF) {
            return {};
        }
        if (status < ARCHIVE_WARN) {
            return QStringLiteral("The archive is damaged and was not unpacked.");
        }
        if (QString refusal = refusalOfEntry(entry, unpackEntryName(entry), limits, tally);
            !refusal.isEmpty()) {
            return refusal;
        }
        if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0) {
            tally.bytes += archive_entry_size(entry);
            if (QString refusal = refusalOfBytes(tally.bytes, ratioCap, limits);
                !refusal.isEmpty()) {
                return refusal;
            }
        }
    }
}

// Unpacks into `folder` (its canonical path); the reason of a refusal, or
// empty. `written` counts the bytes written.
QString unpackInto(const QString& archivePath, const QString& folder, const UnpackLimits& limits,
                   qint64& written) {
    const qint64 packedBytes = QFileInfo(archivePath).size();
    const qint64 ratioCap = limits.maxRatio * packedBytes + 1024 * 1024;
    if (QString refusal = surveyArchive(archivePath, ratioCap, limits); !refusal.isEmpty()) {
        return refusal;
    }
    ArchiveReader reader;
    if (!openZipReader(reader, archivePath)) {
        return QStringLiteral("The file is not a readable zip archive.");
    }
    // Names are checked here before the folder is put in front of them (so
    // the absolute-path refusal is ours); libarchive still refuses ".." and
    // writing through a link on its own. The survey's checks are made again:
    // what is unpacked is what is read now.
    DiskWriter writer;
    archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                      ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    UnpackTally tally;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.handle, &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status < ARCHIVE_WARN) {
            return QStringLiteral("The archive is damaged and was not unpacked.");
        }
        const QString name = unpackEntryName(entry);
        if (QString refusal = refusalOfEntry(entry, name, limits, tally); !refusal.isEmpty()) {
            return refusal;
        }
        const mode_t type = archive_entry_filetype(entry);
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
                tally.bytes += static_cast<qint64>(size);
                if (QString refusal = refusalOfBytes(tally.bytes, ratioCap, limits);
                    !refusal.isEmpty()) {
                    return refusal;
                }
                if (archive_write_data_block(writer.handle, block, size, offset) != ARCHIVE_OK) {
                    return QStringLiteral("An entry of the archive could not be written.");
                }
                written += static_cast<qint64>(size);
            }
        }
        if (archive_write_finish_entry(writer.handle) != ARCHIVE_OK) {
            return QStringLiteral("An entry of the archive could not be written.");
        }
    }
    return {};
}

// Removes the entry `name` of the folder open as `parent` and, for a folder,
// everything below it; false when something stays.
bool removeEntryAt(int parent, const char* name) {
    if (::unlinkat(parent, name, 0) == 0) {
        return true;
    }
    if (errno != EISDIR && errno != EPERM) {
        return errno == ENOENT;
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool all = true;
    std::vector<std::string> names;
    while (const dirent* found = ::readdir(dir)) {
        const std::string_view entry(found->d_name);
        if (entry != "." && entry != "..") {
            names.emplace_back(entry);
        }
    }
    // Removed after the listing: a folder's listing is not to change under it.
    for (const std::string& entry : names) {
        all = removeEntryAt(fd, entry.c_str()) && all;
    }
    ::closedir(dir);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && all;
}

}  // namespace

UnpackedArchive::UnpackedArchive() = default;
UnpackedArchive::~UnpackedArchive() {
    if (dir_) {
        removeFolderTree(dir_->path());
    }
}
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
    // Removed by removeFolderTree, which costs each entry once however deep.
    dir->setAutoRemove(false);
    const QString folder = QDir(dir->path()).canonicalPath();
    // Unpacked right here, while the caller waits: no events are handled in
    // the middle of an import (a timer's autosave, a subscription check or
    // the keystroke capture would otherwise run with the import half done).
    // The caps above bound the wait.
    result.error = unpackInto(archivePath, folder, limits, result.unpackedBytes);
    if (!result.ok()) {
        Logger::logWithLevel(Logger::Info, "archive refused: %@", result.error);
        removeFolderTree(folder);
        return result;
    }
    result.dir_ = std::move(dir);
    return result;
}

UnpackedArchive unpackZip(const QString& archivePath) {
    return unpackZip(archivePath, QDir::tempPath());
}

bool removeFolderTree(const QString& folder) {
    const QByteArray path = QFile::encodeName(QDir::cleanPath(QDir(folder).absolutePath()));
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || slash + 1 >= path.size()) {
        return false;
    }
    const QByteArray parentPath = slash == 0 ? QByteArray("/") : path.left(slash);
    const int parent = ::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return false;
    }
    const bool removed = removeEntryAt(parent, path.constData() + slash + 1);
    ::close(parent);
    return removed;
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
