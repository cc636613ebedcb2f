#pragma once
// A small notification centre: senders post a named notification with a
// dictionary of details, and observers that registered for that name (and,
// when they asked for it, that sender) are called at once, on the posting
// thread. Observers that must act on the main thread move the work there
// themselves (see LWDefaultObserver and LWDirectoryObserver).
//
// The names are those the rest of the application listens for.
#include <QString>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <vector>

inline const QString LWDefaultChangedNotification = QStringLiteral("LWDefault Changed");
inline const QString LWDirWatcherNotification = QStringLiteral("LWDirWatcherNotification");
inline const QString LWProcessChangeNotification = QStringLiteral("LWProcessChangeNotification");
inline const QString LWProcessUINotification = QStringLiteral("LWProcessUINotification");

struct QMNotification {
    QString name;
    const void* object = nullptr;  // the sender
    QVariantMap userInfo;
};

class QMNotificationCenter {
  public:
    using Callback = std::function<void(const QMNotification&)>;

    static QMNotificationCenter& defaultCenter();

    // Registers `callback` for notifications named `name` from `sender`
    // (nullptr: from any sender), under the identity `observer`.
    void addObserver(const void* observer, const QString& name, const void* sender,
                     Callback callback);
    // Removes the observer's registrations for that name and sender (a null
    // observer, an empty name or a null sender matches every one).
    void removeObserver(const void* observer, const QString& name = QString(),
                        const void* sender = nullptr);
    // Calls every matching observer synchronously, in registration order. An
    // observer removed by an earlier one during the post is not called.
    void postNotification(const QString& name, const void* sender, const QVariantMap& userInfo);

    int observerCount(const QString& name) const;

  private:
    struct Registration {
        unsigned long long id;
        const void* observer;
        QString name;
        const void* sender;
        Callback callback;
    };
    mutable std::recursive_mutex lock_;
    std::vector<Registration> registrations_;
    unsigned long long nextId_ = 1;
};
