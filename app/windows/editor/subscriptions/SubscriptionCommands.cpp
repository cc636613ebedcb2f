#include "windows/editor/subscriptions/SubscriptionCommands.h"

#include "exchange/subscriptions/SubscriptionService.h"
#include "windows/editor/subscriptions/PublicationSheets.h"
#include "windows/editor/subscriptions/SubscriptionSheets.h"

#include <QAction>
#include <QApplication>

namespace editor {

SubscriptionCommands::SubscriptionCommands(Services services,
                                           exchange::subscriptions::SubscriptionService *subscriptions,
                                           QObject *parent)
    : QObject(parent), services_(std::move(services)), subscriptions_(subscriptions) {
    subscribe_ = new QAction(tr("Subscribe to Set…"), this);
    checkSelected_ = new QAction(tr("Check Subscription Now"), this);
    pauseSelected_ = new QAction(tr("Pause Subscription"), this);
    info_ = new QAction(tr("Subscription Info…"), this);
    publishing_ = new QAction(tr("Automatic Publishing…"), this);
    checkAll_ = new QAction(tr("Check All Subscriptions…"), this);

    connect(subscribe_, &QAction::triggered, this, [this] { openSubscriptionSheet({}); });
    connect(checkSelected_, &QAction::triggered, this, [this] {
        const AbbreviationSetPtr set = services_.selectedSet ? services_.selectedSet() : nullptr;
        if (set && subscriptions_)
            subscriptions_->scheduler().checkSubscriptionOfSet(*set);
    });
    connect(pauseSelected_, &QAction::triggered, this, [this] {
        const AbbreviationSetPtr set = services_.selectedSet ? services_.selectedSet() : nullptr;
        if (set && subscriptions_)
            subscriptions_->scheduler().toggleSubscriptionPause(*set);
        updateEnabling();
    });
    connect(info_, &QAction::triggered, this, [this] {
        const AbbreviationSetPtr set = services_.selectedSet ? services_.selectedSet() : nullptr;
        if (!set || !set->isSubscribed())
            return;
        auto *sheet = new SubscriptionInfoSheet(set, services_.window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setTableChanged = services_.reloadSetTable;
        sheet->open();
    });
    connect(publishing_, &QAction::triggered, this, [this] {
        const AbbreviationSetPtr set = services_.selectedSet ? services_.selectedSet() : nullptr;
        if (!set)
            return;
        auto *sheet = new PublicationSheet(set, services_.window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(sheet, &QDialog::accepted, this, [this] {
            if (services_.reloadSetTable)
                services_.reloadSetTable();
        });
        sheet->open();
    });
    connect(checkAll_, &QAction::triggered, this, [this] {
        if (!subscriptions_)
            return;
        if (!checkAllSheet_) {
            checkAllSheet_ = new CheckAllSheet(subscriptions_->scheduler(), services_.window);
            checkAllSheet_->setAttribute(Qt::WA_DeleteOnClose);
            subscriptions_->scheduler().setLog(checkAllSheet_);
            connect(checkAllSheet_, &QObject::destroyed, this, [this] {
                if (subscriptions_)
                    subscriptions_->scheduler().setLog(nullptr);
            });
        }
        checkAllSheet_->open();
        subscriptions_->scheduler().updateAllSubscriptions();
    });
    if (subscriptions_) {
        // Checks wait while a sheet other than the check-all sheet is open.
        subscriptions_->otherSheetOpen = [this] {
            QWidget *modal = QApplication::activeModalWidget();
            return modal != nullptr && modal != checkAllSheet_.data();
        };
    }
    updateEnabling();
}

void SubscriptionCommands::openSubscriptionSheet(const QString &url) {
    auto *sheet = new SubscribeSheet(services_.window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->importPublished = services_.importPublished;
    sheet->setURL(url);
    connect(sheet, &SubscribeSheet::subscribed, this, [this](AbbreviationSetPtr set) {
        if (services_.reloadSetTable)
            services_.reloadSetTable();
        if (services_.selectSet)
            services_.selectSet(set);
    });
    sheet->open();
}

void SubscriptionCommands::updateEnabling() {
    const AbbreviationSetPtr set = services_.selectedSet ? services_.selectedSet() : nullptr;
    const bool subscribed = set && set->isSubscribed();
    checkSelected_->setEnabled(subscribed && subscriptions_ != nullptr);
    pauseSelected_->setEnabled(subscribed && subscriptions_ != nullptr);
    pauseSelected_->setText(subscribed && set->subscriptionIsPaused() ? tr("Resume Subscription")
                                                                       : tr("Pause Subscription"));
    info_->setEnabled(subscribed);
    publishing_->setEnabled(set != nullptr && !subscribed);
    checkAll_->setEnabled(subscriptions_ != nullptr);
}

} // namespace editor
