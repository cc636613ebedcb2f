#include "model/subscriptions/SubscriptionDownload.h"

#include "foundation/LWDefaults.h"

#include "foundation/Logger.h"
#include "model/setfiles/SetFiles.h"
#include "model/subscriptions/PublisherIdentity.h"
#include "model/subscriptions/SubscriptionSchedule.h"
#include "model/subscriptions/SubscriptionTrust.h"

namespace {

QString headerValue(QMDataDownloader& downloader, const QString& name) {
    const QVariantMap headers = downloader.info().value(QStringLiteral("headers")).toMap();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            return it.value().toString();
        }
    }
    return {};
}

QString serverStampOf(QMDataDownloader& downloader) {
    QString stamp = headerValue(downloader, QStringLiteral("Last-Modified"));
    if (stamp.isEmpty()) {
        stamp = headerValue(downloader, QStringLiteral("ETag"));
    }
    return stamp;
}

// The publication date of an edition header at the start of the bytes, or
// empty (no header, one cut off by the probe's range, or one without a date).
QString editionDateOf(const QByteArray& bytes) {
    const SetFiles::EditionSplit split = SetFiles::splitEditionHeader(bytes);
    return split.header.value(QStringLiteral("publicationDate")).toString();
}

}  // namespace

QMDataDownloader::Policy SubscriptionDownload::policyForSubscription(const AbbreviationSet& subscribed) {
    QMDataDownloader::Policy policy;
    policy.allowPlainHttp = SubscriptionTrust::allowsPlainHttp(subscribed);
    // The largest published set the user accepts ("subscriptionDownloadLimit", bytes).
    const double limit = LWDefaults::userDefaults().doubleForKeyDefaultValue(
        QStringLiteral("subscriptionDownloadLimit"), double(downloadLimit));
    policy.maxBytes = limit > 0 ? qint64(limit) : downloadLimit;
    return policy;
}

SubscriptionDownload* SubscriptionDownload::start(AbbreviationSetPtr subscribed, const QUrl& url,
                                                  const QMDataDownloader::Policy& policy, Completion done) {
    auto* download = new SubscriptionDownload(std::move(subscribed), url, policy, std::move(done));
    download->request(QStringLiteral("HEAD"), [download](QMDataDownloader& head) { download->afterHead(head); });
    return download;
}

SubscriptionDownload::SubscriptionDownload(AbbreviationSetPtr subscribed, const QUrl& url,
                                           const QMDataDownloader::Policy& policy, Completion done)
    : subscribed_(std::move(subscribed)), url_(url), policy_(policy), done_(std::move(done)) {}

void SubscriptionDownload::request(const QString& kind, std::function<void(QMDataDownloader&)> next) {
    current_ = QMDataDownloader::downloaderWithURL(url_, subscribed_->uuid());
    current_->setPolicy(policy_);
    if (kind == QLatin1String("HEAD")) {
        current_->info().insert(QStringLiteral("HEAD"), true);
    } else if (kind == QLatin1String("PART")) {
        current_->info().insert(QStringLiteral("PART"), QString::number(probeBytes - 1));
    }
    QMDataDownloader* downloader = current_.get();
    connect(downloader, &QMDataDownloader::finished, this, [downloader, next] { next(*downloader); });
    connect(downloader, &QMDataDownloader::failed, this, [this, downloader] {
        failWith(downloader->info().value(QStringLiteral("download error")).toString());
    });
    ++result_.downloads;
    if (!current_->startDownload()) {
        const QString error = current_->info().value(QStringLiteral("download error")).toString();
        QMetaObject::invokeMethod(this, [this, error] { failWith(error); }, Qt::QueuedConnection);
    }
}

bool SubscriptionDownload::statusOk(QMDataDownloader& downloader) {
    const int status = downloader.info().value(QStringLiteral("statusCode")).toInt();
    if (status >= 200 && status < 300) {
        return true;
    }
    result_.status = status;
    failWith(QStringLiteral("the server answered %1").arg(status), Result::Failure::Status);
    return false;
}

void SubscriptionDownload::afterHead(QMDataDownloader& head) {
    if (!statusOk(head)) {
        return;
    }
    result_.serverStamp = serverStampOf(head);
    const QString stored = subscribed_->optionForKey(AbbreviationSet::serverStampKey).toString();
    if (!result_.serverStamp.isEmpty() && result_.serverStamp == stored) {
        result_.outcome = Result::Outcome::Unchanged;
        finish();
        return;
    }
    request(QStringLiteral("PART"), [this](QMDataDownloader& probe) { afterProbe(probe); });
}

void SubscriptionDownload::afterProbe(QMDataDownloader& probe) {
    if (!statusOk(probe)) {
        return;
    }
    const QString probed = editionDateOf(probe.downloadedData().value_or(QByteArray()));
    const QString imported =
        subscribed_->optionForKey(AbbreviationSet::editionKey).toMap().value(QStringLiteral("publicationDate")).toString();
    if (!probed.isEmpty() && probed == imported) {
        result_.outcome = Result::Outcome::Unchanged;
        finish();
        return;
    }
    request(QStringLiteral("GET"), [this](QMDataDownloader& body) { afterBody(body); });
}

void SubscriptionDownload::afterBody(QMDataDownloader& body) {
    if (!statusOk(body)) {
        return;
    }
    const int downloads = result_.downloads;
    result_ = takeInEdition(subscribed_, body.downloadedData().value_or(QByteArray()), result_.serverStamp);
    result_.downloads = downloads;
    finish();
}

SubscriptionDownload::Result SubscriptionDownload::takeInEdition(const AbbreviationSetPtr& subscribed,
                                                                 const QByteArray& data,
                                                                 const QString& serverStamp) {
    Result result;
    result.serverStamp = serverStamp;
    SetFiles::ReadResult read = SetFiles::readCompactData(data);
    if (!read.set) {
        result.outcome = Result::Outcome::Failed;
        result.failure = Result::Failure::Unreadable;
        result.error = QStringLiteral("the published set cannot be read: %1").arg(read.error);
        return result;
    }
    AbbreviationSet& incoming = *read.set;
    PublisherIdentity::secureIncomingIdentities(incoming, subscribed->uuid());
    PublisherIdentity::copyStrikeThroughFromSet(incoming, *subscribed);
    result.staleRules = PublisherIdentity::reconcileRuleIdentitiesFromSet(incoming, subscribed.get());
    result.heldBack = SubscriptionTrust::disableUnapprovedCodeBearingRules(incoming, subscribed.get());
    // The subscription stays this machine's: its source, identity and edition.
    incoming.setUuid(subscribed->uuid());
    incoming.setSubscriptionUuid(subscribed->subscriptionUuid());
    incoming.setOptionForKeyWithSaving(SubscriptionState::subscriptionSource(*subscribed),
                                       AbbreviationSet::subscribeKey, false);
    if (!read.edition.isEmpty()) {
        incoming.setOptionForKeyWithSaving(read.edition, AbbreviationSet::editionKey, false);
    }
    incoming.setOptionForKeyWithSaving(serverStamp.isEmpty() ? QVariant() : QVariant(serverStamp),
                                       AbbreviationSet::serverStampKey, false);
    SubscriptionTrust::recordSetOrigin(incoming.uuid(), SubscriptionTrust::SetOrigin::Subscribed);
    result.set = read.set;
    result.outcome = Result::Outcome::Updated;
    return result;
}

void SubscriptionDownload::failWith(const QString& error, Result::Failure failure) {
    result_.outcome = Result::Outcome::Failed;
    result_.failure = failure;
    result_.error = error;
    finish();
}

void SubscriptionDownload::finish() {
    if (!done_) {
        return;
    }
    Completion done = std::exchange(done_, {});
    current_.reset();
    done(result_);
    deleteLater();
}
