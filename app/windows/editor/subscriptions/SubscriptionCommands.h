#pragma once
// The set editor's commands of set exchange: subscribe to a published set,
// check or pause the selected set's subscription, its info sheet, automatic
// publishing, and checking all subscriptions. Each is a QAction the window
// puts into its menus; each opens its sheet on the window.
#include "model/AbbreviationSet.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QWidget;

namespace exchange::subscriptions {
class SubscriptionService;
}

namespace editor {

class CheckAllSheet;

class SubscriptionCommands : public QObject {
    Q_OBJECT
public:
    struct Services {
        QWidget *window = nullptr;
        std::function<AbbreviationSetPtr()> selectedSet;
        std::function<void()> reloadSetTable;
        // Imports a downloaded published set as a new subscription; null
        // with the reason when it cannot.
        std::function<AbbreviationSetPtr(const QByteArray &data, const QString &url, QString *reason)>
            importPublished;
        // Selects a set in the window (after subscribing).
        std::function<void(const AbbreviationSetPtr &)> selectSet;
    };

    SubscriptionCommands(Services services, exchange::subscriptions::SubscriptionService *subscriptions,
                         QObject *parent = nullptr);

    QAction *subscribe() const { return subscribe_; }
    QAction *checkSelected() const { return checkSelected_; }
    QAction *pauseSelected() const { return pauseSelected_; }
    QAction *subscriptionInfo() const { return info_; }
    QAction *publishing() const { return publishing_; }
    QAction *checkAll() const { return checkAll_; }

    // Opens the subscribe sheet with an address (a link or a dropped URL).
    void openSubscriptionSheet(const QString &url);
    // Enables the commands for the selected set.
    void updateEnabling();

private:
    Services services_;
    exchange::subscriptions::SubscriptionService *subscriptions_ = nullptr;
    QPointer<CheckAllSheet> checkAllSheet_;
    QAction *subscribe_ = nullptr;
    QAction *checkSelected_ = nullptr;
    QAction *pauseSelected_ = nullptr;
    QAction *info_ = nullptr;
    QAction *publishing_ = nullptr;
    QAction *checkAll_ = nullptr;
};

} // namespace editor
