#pragma once
// Zip archives from other programs unpacked without trusting them: into a
// new private folder (mode 0700) that is removed again on every path, regular
// files and folders only, no names that climb out of the folder or start at
// the root, nothing written through a link, and caps on the number of
// entries, the folders they make, how deep they lie, the bytes unpacked and
// the ratio of unpacked to packed bytes. The caps are checked over the
// archive's directory before anything is written (what its entries declare),
// and again while unpacking (what they turn out to hold). The caller waits
// for the unpacking without handling events: nothing else runs in the middle
// of an import.
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

namespace exchange::foreign {

struct UnpackLimits {
    qint64 maxEntries = 20'000;
    qint64 maxTotalBytes = 512LL * 1024 * 1024;
    // Unpacked bytes per packed byte of the archive file (beyond the first MB).
    qint64 maxRatio = 200;
    // Folders above an entry. Every folder of a path is walked again for
    // each deeper one (when it is made, listed and removed), so a single
    // entry thousands of folders deep would cost time in the square of its
    // depth; no archive we read nests anywhere near this deep.
    qsizetype maxDepth = 64;
    // Folders made, all entries together: each costs a few file-system calls
    // to make and to remove, and no archive we read holds nearly as many.
    qsizetype maxFolders = 1'000;
};

// The private folder of one unpacked archive; removed when this goes.
class UnpackedArchive {
  public:
    UnpackedArchive();
    ~UnpackedArchive();
    UnpackedArchive(UnpackedArchive&&) noexcept;
    UnpackedArchive& operator=(UnpackedArchive&&) noexcept;

    bool ok() const { return error.isEmpty(); }
    QString folder() const;

    QString error;  // why the archive was refused; the folder is gone then
    qint64 unpackedBytes = 0;  // bytes written before it was taken or refused

  private:
    friend UnpackedArchive unpackZip(const QString&, const QString&, const UnpackLimits&);
    std::unique_ptr<QTemporaryDir> dir_;
};

// Unpacks the archive into a new private folder inside `parentFolder`.
UnpackedArchive unpackZip(const QString& archivePath, const QString& parentFolder,
                          const UnpackLimits& limits = {});
// The same inside the system's temporary folder.
UnpackedArchive unpackZip(const QString& archivePath);

// Removes the folder and everything below it without following links, each
// entry through its own folder's descriptor (never its whole path again, which
// would cost its depth at each step); false when something stays.
bool removeFolderTree(const QString& folder);

// The regular files below a folder (relative paths, sorted), found without
// following links; at most `maxFiles` of them, and none inside more than
// `maxDepth` folders below it.
QStringList regularFilesBelow(const QString& folder, qsizetype maxFiles = 100'000,
                              qsizetype maxDepth = UnpackLimits{}.maxDepth);

}  // namespace exchange::foreign
