#pragma once
// A log file of its own for one feature. A feature whose folder is not created
// automatically is switched on by the user creating that folder (or a symbolic
// link to a folder under that name) below the application's state folder,
// $XDG_STATE_HOME/Quillmate. Each log file object writes a new file named by
// the local time it was made ("%Y-%m-%d@%H.%M.%S.log"); the file is created
// readable by the user alone and only appended to.
#include <QString>

#include <memory>

#include "foundation/LWFormat.h"

class LWLogFile {
  public:
    // A log file writing to `path`; disabled when the path is empty.
    explicit LWLogFile(const QString& path);
    ~LWLogFile();
    LWLogFile(const LWLogFile&) = delete;
    LWLogFile& operator=(const LWLogFile&) = delete;

    static std::unique_ptr<LWLogFile> logFileWithPath(const QString& path);
    // The folder is `folderName` below the state folder; created (with any
    // missing parents, private to the user) when `createFolder` is set,
    // otherwise the log file is disabled unless the folder exists.
    static std::unique_ptr<LWLogFile> logFileWithLogFolderCreateFolder(const QString& folderName,
                                                                       bool createFolder);

    // The target of a symbolic link (chains followed), or a null text when
    // the path is no link or the target does not exist.
    static QString resolvedAlias(const QString& path);

    bool isEnabled() const { return !path_.isEmpty(); }
    QString path() const { return path_; }

    // Writes the text and a line feed as UTF-8; the file is opened by the
    // first write. Failures are silent: a log must never disturb its feature.
    void logString(const QString& text);

    template <typename... Args>
    void log(const char* format, const Args&... args) {
        if (isEnabled()) {
            logString(LWFormat::format(format, args...));
        }
    }

  private:
    QString path_;
    int fd_ = -1;
    bool openFailed_ = false;
};
