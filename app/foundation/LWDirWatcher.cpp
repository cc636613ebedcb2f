#include "foundation/LWDirWatcher.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "foundation/Logger.h"

namespace {

// What counts as a change of a folder: entries created, deleted or moved in
// or out, and the folder itself changing attributes, moving or going away.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_CLOSE_WRITE;

// Files whose content, written and closed by another program (a sync tool),
// counts as a change of their folder; any other file's writes do not.
QSet<QString>& contentFileNames() {
    static QSet<QString> names;
    return names;
}

// The state all watchers share: the one inotify descriptor, its notifier on
// the event loop, the records under each watch descriptor (several watchers,
// or several paths of one folder, share one), and the live watchers.
struct Queue {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QHash<int, QList<LWWatchedDir*>> table;
    QSet<LWDirWatcher*> watchers;
};

Queue& queue() {
    static Queue* shared = new Queue;  // lives to the end of the process
    return *shared;
}

QString watchErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

void deliverEvents() {
    Queue& q = queue();
    Logger::logWithLevel(Logger::Trace, "socketCallBack");
    // Changed watch descriptors, in the order they first changed.
    std::vector<int> changed;
    QSet<int> seen;
    std::vector<int> ended;
    bool overflow = false;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(q.fd, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                Logger::logWithLevel(Logger::Trace,
                                     "LWDirWatcher could not pick up event (error %d/%s)", errno,
                                     watchErrorText(errno));
            }
            break;
        }
        if (length == 0) {
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                overflow = true;
                continue;
            }
            if ((event->mask & IN_IGNORED) != 0) {
                // The kernel dropped the watch (folder deleted or unmounted);
                // handled after this delivery's notifications are known.
                ended.push_back(event->wd);
                continue;
            }
            // Attribute changes of entries are changes inside the folder's
            // files; only those of the folder itself count.
            if ((event->mask & IN_ATTRIB) != 0 && event->len > 0 &&
                (event->mask & ~(IN_ATTRIB | IN_ISDIR)) == 0) {
                continue;
            }
            if ((event->mask & ~(IN_CLOSE_WRITE | IN_ISDIR)) == 0 &&
                (event->len == 0 || !contentFileNames().contains(QString::fromLocal8Bit(event->name)))) {
                continue;
            }
            if (!seen.contains(event->wd)) {
                seen.insert(event->wd);
                changed.push_back(event->wd);
            }
        }
    }
    // Who to tell, by watcher and path, taken before any observer runs: an
    // observer may add or remove folders, or destroy a watcher.
    std::vector<std::pair<LWDirWatcher*, QString>> posts;
    if (overflow) {
        // Events were lost: every watched folder may have changed.
        for (auto it = q.table.cbegin(); it != q.table.cend(); ++it) {
            for (LWWatchedDir* record : it.value()) {
                posts.emplace_back(record->watcher(), record->path());
            }
        }
        changed.clear();
    }
    for (int wd : changed) {
        auto it = q.table.constFind(wd);
        if (it == q.table.cend()) {
            continue;
        }
        for (LWWatchedDir* record : it.value()) {
            posts.emplace_back(record->watcher(), record->path());
        }
    }
    // A deleted folder stays watched in name, as its watcher still lists it,
    // but its records no longer have a kernel watch.
    for (int wd : ended) {
        for (LWWatchedDir* record : q.table.take(wd)) {
            record->setDirfd(-1);
        }
    }
    for (const auto& [watcher, path] : posts) {
        if (q.watchers.contains(watcher) && watcher->isWatchingDirectory(path)) {
            watcher->postNotificationForDirectory(path);
        }
    }
}

}  // namespace

void LWDirWatcher::reportWrittenFilesNamed(const QStringList& names) {
    for (const QString& name : names) {
        contentFileNames().insert(name);
    }
}

// ---------------------------------------------------------------- observer

LWDirectoryObserver::~LWDirectoryObserver() {
    QMNotificationCenter::defaultCenter().removeObserver(this, LWDirWatcherNotification);
}

void LWDirectoryObserver::directoryChangeNotification(const QMNotification& notification) {
    const QString path = notification.userInfo.value(QStringLiteral("path")).toString();
    Logger::logWithLevel(Logger::Trace, "change notification: {path = %@}", path);
    directoryChanged(path);
}

void LWDirectoryObserver::directoryChanged(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "*** unhandled directory change (%@) in %@", path,
                         LWFormat::className(typeid(*this)));
}

// ---------------------------------------------------------------- watcher

LWDirWatcher& LWDirWatcher::sharedWatcher() {
    static LWDirWatcher* shared = new LWDirWatcher;  // never destroyed
    return *shared;
}

std::unique_ptr<LWDirWatcher> LWDirWatcher::watcher() {
    return std::make_unique<LWDirWatcher>();
}

LWDirWatcher::LWDirWatcher() {
    queue().watchers.insert(this);
    setupInotify();
}

LWDirWatcher::~LWDirWatcher() {
    std::vector<QString> paths;
    for (const auto& [path, record] : watchedDirectories_) {
        paths.push_back(path);
    }
    for (const QString& path : paths) {
        removeDirectory(path);
    }
    queue().watchers.remove(this);
    // Registrations for this watcher as sender end with it.
    QMNotificationCenter::defaultCenter().removeObserver(nullptr, LWDirWatcherNotification, this);
}

bool LWDirWatcher::setupInotify() {
    Queue& q = queue();
    if (q.fd >= 0) {
        return true;
    }
    q.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (q.fd < 0) {
        Logger::logWithLevel(Logger::Trace, "LWDirWatcher could not create inotify (error %d/%s)",
                             errno, watchErrorText(errno));
        return false;
    }
    Logger::logWithLevel(Logger::Trace, "addFileDescriptorMonitor");
    q.notifier = new QSocketNotifier(q.fd, QSocketNotifier::Read);
    QObject::connect(q.notifier, &QSocketNotifier::activated, [] { deliverEvents(); });
    return true;
}

bool LWDirWatcher::addDirectory(const QString& path) {
    if (watchedDirectories_.contains(path)) {
        Logger::logWithLevel(Logger::Trace, "LWDirWatcher already watches %@", path);
        return true;
    }
    Logger::logWithLevel(Logger::Trace, "Start watching directory \"%@\"", path);
    Queue& q = queue();
    if (!setupInotify()) {
        return false;
    }
    auto record = std::make_unique<LWWatchedDir>(path, this);
    const QByteArray native = QFile::encodeName(path);
    const int wd = ::inotify_add_watch(q.fd, native.constData(), watchMask);
    if (wd < 0) {
        Logger::logWithLevel(Logger::Trace,
                             "LWDirWatcher could not open %@ for watching (error %d/%s)", path,
                             errno, watchErrorText(errno));
        return false;
    }
    record->setDirfd(wd);
    q.table[wd].append(record.get());
    watchedDirectories_.emplace(path, std::move(record));
    return true;
}

void LWDirWatcher::removeDirectory(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "End watching directory \"%@\"", path);
    auto it = watchedDirectories_.find(path);
    if (it == watchedDirectories_.end()) {
        Logger::logWithLevel(Logger::Trace, "LWDirWatcher does not watch %@", path);
        return;
    }
    Queue& q = queue();
    LWWatchedDir* record = it->second.get();
    const int wd = record->dirfd();
    if (wd >= 0) {
        QList<LWWatchedDir*>& records = q.table[wd];
        records.removeAll(record);
        // The kernel keeps one watch per folder: it ends with its last record.
        if (records.isEmpty()) {
            q.table.remove(wd);
            if (::inotify_rm_watch(q.fd, wd) != 0) {
                Logger::logWithLevel(Logger::Trace,
                                     "LWDirWatcher could not stop watching %@ (error %d/%s)", path,
                                     errno, watchErrorText(errno));
            }
        }
    }
    watchedDirectories_.erase(it);
}

bool LWDirWatcher::isWatchingDirectory(const QString& path) const {
    return watchedDirectories_.contains(path);
}

void LWDirWatcher::addObserver(LWDirectoryObserver* observer) {
    Logger::logWithLevel(Logger::Trace, "LWDirWatcher added observer: %@",
                         LWFormat::className(typeid(*observer)));
    QMNotificationCenter::defaultCenter().addObserver(
        observer, LWDirWatcherNotification, this,
        [observer](const QMNotification& n) { observer->directoryChangeNotification(n); });
}

void LWDirWatcher::removeObserver(LWDirectoryObserver* observer) {
    QMNotificationCenter::defaultCenter().removeObserver(observer, LWDirWatcherNotification, this);
}

void LWDirWatcher::postNotificationForDirectory(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "LWDirWatcher post notification for \"%@\"", path);
    QMNotificationCenter::defaultCenter().postNotification(
        LWDirWatcherNotification, this, QVariantMap{{QStringLiteral("path"), path}});
}
