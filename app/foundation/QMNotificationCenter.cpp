#include "foundation/QMNotificationCenter.h"

#include <algorithm>

QMNotificationCenter& QMNotificationCenter::defaultCenter() {
    static QMNotificationCenter* center = new QMNotificationCenter;  // lives to the end
    return *center;
}

void QMNotificationCenter::addObserver(const void* observer, const QString& name,
                                       const void* sender, Callback callback) {
    std::lock_guard guard(lock_);
    registrations_.push_back({nextId_++, observer, name, sender, std::move(callback)});
}

void QMNotificationCenter::removeObserver(const void* observer, const QString& name,
                                          const void* sender) {
    std::lock_guard guard(lock_);
    std::erase_if(registrations_, [&](const Registration& r) {
        return (observer == nullptr || r.observer == observer) &&
               (name.isEmpty() || r.name == name) && (sender == nullptr || r.sender == sender);
    });
}

void QMNotificationCenter::postNotification(const QString& name, const void* sender,
                                            const QVariantMap& userInfo) {
    const QMNotification notification{name, sender, userInfo};
    std::vector<unsigned long long> ids;
    {
        std::lock_guard guard(lock_);
        for (const Registration& r : registrations_) {
            if (r.name == name && (r.sender == nullptr || r.sender == sender)) {
                ids.push_back(r.id);
            }
        }
    }
    // Each callback is looked up again right before the call, so that one
    // removed meanwhile (its observer destroyed) is skipped; the lock is not
    // held during the call, so an observer may post or register itself.
    for (unsigned long long id : ids) {
        Callback callback;
        {
            std::lock_guard guard(lock_);
            auto it = std::find_if(registrations_.begin(), registrations_.end(),
                                   [id](const Registration& r) { return r.id == id; });
            if (it == registrations_.end()) {
                continue;
            }
            callback = it->callback;
        }
        callback(notification);
    }
}

int QMNotificationCenter::observerCount(const QString& name) const {
    std::lock_guard guard(lock_);
    return static_cast<int>(std::count_if(registrations_.begin(), registrations_.end(),
                                          [&](const Registration& r) { return r.name == name; }));
}
