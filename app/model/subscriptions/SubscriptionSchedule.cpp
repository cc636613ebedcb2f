#include "model/subscriptions/SubscriptionSchedule.h"

#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <chrono>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "model/storage/StorageConversions.h"
#include "platform/Clock.h"

namespace SC = StorageConversions;
using Set = AbbreviationSet;

namespace SubscriptionState {
namespace {

std::optional<qint64> integerOption(const QVariant& value) {
    if (!value.isValid()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    if (ok) {
        return number;
    }
    const double real = value.toDouble(&ok);
    return ok ? std::optional<qint64>(static_cast<qint64>(real)) : std::nullopt;
}

void setTextOption(Set& set, const QString& key, const QString& text, bool saving) {
    set.setOptionForKeyWithSaving(text.isEmpty() ? QVariant() : QVariant(text), key, saving);
}

QString fileDateText(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return {};
    }
    return SC::stringFromDate(info.lastModified().toUTC());
}

}  // namespace

qint64 cleanInterval(qint64 seconds) {
    if (seconds == 0) {
        return defaultInterval;
    }
    return seconds <= minimumInterval ? minimumInterval : seconds;
}

qint64 subscriptionSuggestedCheckIntervalSeconds(const Set& set) {
    return cleanInterval(integerOption(set.optionForKey(Set::subscriptionCheckIntervalKey)).value_or(0));
}

void setSubscriptionSuggestedCheckIntervalSeconds(Set& set, qint64 seconds) {
    set.setOptionForKey(static_cast<qint32>(std::clamp<qint64>(seconds, INT32_MIN, INT32_MAX)),
                        Set::subscriptionCheckIntervalKey);
}

qint64 subscriptionCheckIntervalSeconds(const Set& set) {
    const qint64 suggested = subscriptionSuggestedCheckIntervalSeconds(set);
    const qint64 overridden =
        integerOption(set.optionForKey(Set::subscriptionOverriddenCheckIntervalKey)).value_or(0);
    return std::max({suggested, overridden, minimumInterval});
}

void setSubscriptionCheckIntervalSeconds(Set& set, qint64 seconds) {
    set.setOptionForKey(static_cast<qint32>(std::clamp<qint64>(seconds, INT32_MIN, INT32_MAX)),
                        Set::subscriptionOverriddenCheckIntervalKey);
}

QString subscriptionSource(const Set& set) { return set.optionForKey(Set::subscribeKey).toString(); }

void setSubscriptionSource(Set& set, const QString& source) {
    setTextOption(set, Set::subscribeKey, source, true);
    if (source.isEmpty()) {
        setSubscriptionIsPaused(set, false);
        set.setOptionForKey(QVariant(), Set::subscriptionModDateKey);
        return;
    }
    if (source.startsWith(QLatin1String("file://"))) {
        setTextOption(set, Set::subscriptionModDateKey, fileDateText(localPathOfSource(source)), true);
    } else {
        set.setOptionForKey(QVariant(), Set::subscriptionModDateKey);
    }
}

QString localPathOfSource(const QString& source) {
    if (!source.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
        return {};
    }
    const QUrl url(source);
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

QString subscriptionRedirectedSource(const Set& set) {
    const QString redirect = set.optionForKey(Set::redirectSubscriptionKey).toString();
    return redirect.isEmpty() || redirect == subscriptionSource(set) ? QString() : redirect;
}

void setSubscriptionIsPaused(Set& set, bool paused) {
    set.setOptionForKey(paused && set.isSubscribed() ? QVariant(QStringLiteral("YES")) : QVariant(),
                        Set::subscriptionPausedKey);
}

QDateTime dateOption(const Set& set, const QString& key) {
    const QVariant value = set.optionForKey(key);
    if (value.typeId() == QMetaType::QDateTime) {
        return value.toDateTime();
    }
    const QString text = value.toString();
    QDateTime date = SC::dateFromString(text);
    if (!date.isValid() && !text.isEmpty()) {
        date = QDateTime::fromString(text, Qt::ISODate);
    }
    if (!date.isValid() && !text.isEmpty()) {
        // The edition header's form: "yyyy-MM-dd HH:mm:ss +0000".
        date = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        date.setTimeSpec(Qt::UTC);
    }
    return date;
}

void setDateOption(Set& set, const QString& key, const QDateTime& date, bool saving) {
    set.setOptionForKeyWithSaving(date.isValid() ? QVariant(SC::stringFromDate(date)) : QVariant(), key,
                                  saving);
}

QDateTime lastSubscriptionCheckDate(const Set& set) {
    return dateOption(set, Set::lastSubscriptionCheckDateKey);
}
void setLastSubscriptionCheckDate(Set& set, const QDateTime& date) {
    setDateOption(set, Set::lastSubscriptionCheckDateKey, date, false);
}
QDateTime lastImportDate(const Set& set) { return dateOption(set, Set::lastImportDateKey); }
void setLastImportDate(Set& set, const QDateTime& date) {
    setDateOption(set, Set::lastImportDateKey, date, false);
}
QDateTime lastSubscriptionNotificationDate(const Set& set) {
    return dateOption(set, Set::lastFailureNotificationDateKey);
}
void setLastSubscriptionNotificationDate(Set& set, const QDateTime& date) {
    setDateOption(set, Set::lastFailureNotificationDateKey, date, false);
}
void setNrFailedSubscriptionChecks(Set& set, int count) {
    set.setOptionForKey(QString::number(count), Set::failedSubscriptionChecksKey);
}
QString subscriptionCheckFailure(const Set& set) {
    return set.optionForKey(Set::subscriptionCheckFailureKey).toString();
}
void setSubscriptionCheckFailure(Set& set, const QString& message) {
    setTextOption(set, Set::subscriptionCheckFailureKey, message, true);
}
QDateTime publicationDate(const Set& set) { return dateOption(set, Set::publicationDateKey); }
void setPublicationDate(Set& set, const QDateTime& date) {
    setDateOption(set, Set::publicationDateKey, date, false);
}

QDateTime subscriptionPublicationDate(const Set& set) {
    const QVariantMap edition = set.optionForKey(Set::editionKey).toMap();
    const QString text = edition.value(QStringLiteral("publicationDate")).toString();
    if (!text.isEmpty()) {
        Set probe;
        probe.setOptionForKeyWithSaving(text, Set::publicationDateKey, false);
        const QDateTime fromEdition = dateOption(probe, Set::publicationDateKey);
        if (fromEdition.isValid()) {
            return fromEdition;
        }
    }
    return publicationDate(set);
}

void setSubscriptionPublicationDate(Set& set, const QDateTime& date) {
    setPublicationDate(set, date);
    const QString source = subscriptionSource(set);
    if (source.startsWith(QLatin1String("file://"))) {
        set.setOptionForKeyWithSaving(QVariant(), Set::fileStampKey, false);
        set.setOptionForKeyWithSaving(QVariant(), Set::subscriptionModDateKey, false);
    } else if (source.startsWith(QLatin1String("http://")) ||
               source.startsWith(QLatin1String("https://"))) {
        set.setOptionForKeyWithSaving(QVariant(), Set::serverStampKey, false);
    } else {
        Logger::logWithLevel(Logger::Trace, "*** unsupported subscription %@", urlForLog(source));
    }
}

QString urlForLog(const QString& url) {
    QUrl parsed(url);
    if (!parsed.isValid()) {
        return QStringLiteral("<%1 characters>").arg(url.size());
    }
    parsed.setUserInfo(QString());
    parsed.setQuery(QString());
    parsed.setFragment(QString());
    return parsed.toString();
}

qsizetype resetSubscriptionEditionStampsOnce(const QList<Set*>& sets) {
    static const QString key = QStringLiteral("resetSubscriptionEditionStampSets1649");
    LWDefaults& defaults = LWDefaults::userDefaults();
    const QVariant stored = defaults.objectForKey(key);
    QStringList done;
    qsizetype storedCount = -1;
    if (stored.typeId() == QMetaType::QVariantList || stored.typeId() == QMetaType::QStringList) {
        const QVariantList list = stored.toList();
        storedCount = list.size();
        for (const QVariant& value : list) {
            if (value.typeId() == QMetaType::QString) {
                done.append(value.toString());
            }
        }
    }
    qsizetype cleared = 0;
    for (Set* set : sets) {
        if (set == nullptr || set->isHeader() || !set->isSubscribed() || set->uuid().isEmpty()) {
            continue;
        }
        const QString uuid = set->uuid().toUpper();
        if (done.contains(uuid)) {
            continue;
        }
        done.append(uuid);
        if (set->optionForKey(Set::editionKey).isValid() || set->optionForKey(Set::serverStampKey).isValid()) {
            set->setOptionForKeyWithSaving(QVariant(), Set::editionKey, false);
            set->setOptionForKeyWithSaving(QVariant(), Set::serverStampKey, false);
            ++cleared;
            Logger::logWithLevel(Logger::Warning,
                                 "QUILLMATE-1649: cleared edition/serverStamp for subscribed set %@; it will "
                                 "do one full import",
                                 uuid);
        }
    }
    if (done.size() != storedCount || cleared > 0) {
        defaults.setObjectForKey(done, key);
        if (cleared > 0) {
            Logger::logWithLevel(Logger::Warning, "QUILLMATE-1649: reset %@ subscribed set(s) for one-time repair",
                                 cleared);
        }
    }
    return cleared;
}

}  // namespace SubscriptionState

namespace SS = SubscriptionState;

SubscriptionSchedule::SubscriptionSchedule(const platform::Clock* clock) : clock_(clock) {
    std::random_device device;
    random_.seed((static_cast<std::uint64_t>(device()) << 32) ^ device());
}

SubscriptionSchedule::SubscriptionSchedule(const platform::Clock* clock, std::uint64_t seed)
    : clock_(clock), random_(seed) {}

SubscriptionSchedule& SubscriptionSchedule::shared() {
    static SubscriptionSchedule schedule;
    return schedule;
}

QDateTime SubscriptionSchedule::now() const {
    if (clock_ == nullptr) {
        return QDateTime::currentDateTimeUtc();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        clock_->wallNow().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC);
}

double SubscriptionSchedule::computerSpecificExtraDelay(const AbbreviationSet& set) {
    const std::uint64_t r = random_() >> 1;  // non-negative
    const double randomPart = static_cast<double>(r % 900);
    const double delay = 180.0 + randomPart;
    if (verbose()) {
        Logger::logWithLevel(Logger::Trace,
                             "  -? extra delay for %@: %@ min, based on list length %@ and random "
                             "delay %@",
                             set.uuid(), QString::number(delay / 60.0, 'f', 1), 1,
                             QString::number(randomPart / 60.0, 'f', 1));
    }
    return delay;
}

void SubscriptionSchedule::rememberSubscriptionCheck(const AbbreviationSet& set) {
    if (set.isSubscribed()) {
        lastCheckOfSource_[SS::subscriptionSource(set)] = now();
    }
}

std::optional<QDateTime> SubscriptionSchedule::minimumDateAfterLastCheckForSource(
    const AbbreviationSet& set) const {
    if (!set.isSubscribed()) {
        return std::nullopt;
    }
    const auto found = lastCheckOfSource_.find(SS::subscriptionSource(set));
    if (found == lastCheckOfSource_.end()) {
        return std::nullopt;
    }
    const qint64 interval = std::max(SS::subscriptionCheckIntervalSeconds(set), SS::minimumInterval);
    return found->second.addSecs(interval - SS::tolerance);
}

std::optional<QDateTime> SubscriptionSchedule::nextSubscriptionCheckDateForInterval(
    const AbbreviationSet& set, qint64 interval) {
    if (!set.isSubscribed()) {
        return std::nullopt;
    }
    QDateTime base = SS::lastSubscriptionCheckDate(set);
    if (!base.isValid()) {
        base = SS::lastImportDate(set);
    }
    const double extra = computerSpecificExtraDelay(set);
    if (!base.isValid()) {
        return now().addMSecs(static_cast<qint64>(extra * 1000));
    }
    const int failed = set.nrFailedSubscriptionChecks();
    const qint64 wait = failed > 0 ? SS::failurePenalty * failed : interval;
    return base.addMSecs(static_cast<qint64>(extra * 1000)).addSecs(wait);
}

std::optional<QDateTime> SubscriptionSchedule::nextSubscriptionCheckDate(const AbbreviationSet& set) {
    if (!set.isSubscribed()) {
        return std::nullopt;
    }
    Transient& state = transient(set);
    if (state.nextCheck) {
        return state.nextCheck;
    }
    QDateTime base = SS::lastSubscriptionCheckDate(set);
    if (!base.isValid()) {
        base = SS::lastImportDate(set);
    }
    const double extra = computerSpecificExtraDelay(set);
    if (base.isValid()) {
        const int failed = set.nrFailedSubscriptionChecks();
        const qint64 wait =
            failed > 0 ? SS::failurePenalty * failed : SS::subscriptionCheckIntervalSeconds(set);
        state.nextCheck = base.addMSecs(static_cast<qint64>(extra * 1000)).addSecs(wait);
    } else {
        state.nextCheck = now().addMSecs(static_cast<qint64>(extra * 1000)).addSecs(SS::failurePenalty);
    }
    const std::optional<QDateTime> minimum = minimumDateAfterLastCheckForSource(set);
    if (verbose()) {
        Logger::logWithLevel(Logger::Trace, "next check for %@", set.uuid());
        Logger::logWithLevel(Logger::Trace, "   scheduled: %@", SC::stringFromDate(*state.nextCheck));
        Logger::logWithLevel(Logger::Trace, "   minimum: %@",
                             minimum ? SC::stringFromDate(*minimum) : QStringLiteral("(none)"));
    }
    if (minimum && *state.nextCheck < *minimum) {
        if (verbose()) {
            Logger::logWithLevel(Logger::Trace, "** changed subscription check of %@ from %@ to %@",
                                 set.uuid(), SC::stringFromDate(*state.nextCheck),
                                 SC::stringFromDate(*minimum));
            Logger::logWithLevel(Logger::Trace, "**    last subscription check: %@",
                                 set.optionForKey(Set::lastSubscriptionCheckDateKey).toString());
            Logger::logWithLevel(Logger::Trace, "**    last import: %@",
                                 set.optionForKey(Set::lastImportDateKey).toString());
            Logger::logWithLevel(Logger::Trace, "**    interval seconds: %@",
                                 SS::subscriptionCheckIntervalSeconds(set));
        }
        state.nextCheck = minimum;
    }
    return state.nextCheck;
}

void SubscriptionSchedule::dropNextSubscriptionCheckDate(const AbbreviationSet& set) {
    const auto found = transient_.find(&set);
    if (found != transient_.end()) {
        found->second.nextCheck.reset();
    }
}

QString SubscriptionSchedule::lastCheckedSubscriptionSource(const AbbreviationSet& set) const {
    const auto found = transient_.find(&set);
    return found == transient_.end() ? QString() : found->second.lastCheckedSource;
}

void SubscriptionSchedule::forgetSet(const AbbreviationSet& set) { transient_.erase(&set); }

void SubscriptionSchedule::checkSubscription(AbbreviationSet& set) {
    if (!set.isSubscribed()) {
        return;
    }
    const QString source = SS::subscriptionSource(set);
    if (verbose()) {
        Logger::logWithLevel(Logger::Trace, "checking subscription source: %@", SS::urlForLog(source));
    }
    rememberSubscriptionCheck(set);
    Transient& state = transient(set);
    const QString redirect = SS::subscriptionRedirectedSource(set);
    QString chosen = source;
    if (!redirect.isEmpty() && (state.lastCheckedSource.isEmpty() || state.lastCheckedSource == source)) {
        // The redirect comes from the publisher's file: it may move the
        // subscription to another web address, never to a local file or
        // another scheme (plain http still needs the user's allowance).
        if (redirect.startsWith(QLatin1String("https://")) || redirect.startsWith(QLatin1String("http://"))) {
            chosen = redirect;
        } else {
            Logger::logWithLevel(Logger::Warning, "subscription %@: redirect to an unsupported scheme ignored",
                                 set.uuid());
        }
    }
    state.lastCheckedSource = chosen;
    state.nextCheck.reset();

    if (chosen.startsWith(QLatin1String("file://"))) {
        const QString path = SS::localPathOfSource(chosen);
        const QString oldStamp = set.optionForKey(Set::fileStampKey).toString();
        const QFileInfo info(path);
        const QString newStamp = info.exists() ? SC::stringFromDate(info.lastModified().toUTC()) : QString();
        Logger::logWithLevel(Logger::Trace, " - old: \"%@\"", oldStamp);
        Logger::logWithLevel(Logger::Trace, " - new: \"%@\"", newStamp);
        if (!oldStamp.isEmpty() && oldStamp == newStamp) {
            if (services_.checkAllMessage) {
                services_.checkAllMessage(QStringLiteral("up to date (%1)")
                                              .arg(QLocale().toString(info.lastModified(),
                                                                      QLocale::ShortFormat)));
            }
            if (verbose()) {
                Logger::logWithLevel(Logger::Trace, "*** file has not changed");
            }
            rememberSubscriptionError(set, QString());
            if (services_.scheduleSubscribedSetsUpdate) {
                services_.scheduleSubscribedSetsUpdate();
            }
            return;
        }
        AbbreviationSetPtr imported;
        if (services_.importFileSubscription) {
            imported = services_.importFileSubscription(path, chosen, set);
        }
        if (!imported) {
            if (services_.checkAllMessage) {
                services_.checkAllMessage(QStringLiteral("update failed"));
            }
            rememberSubscriptionError(set, QStringLiteral("could not load set file"));
            return;
        }
        if (services_.checkAllMessage) {
            services_.checkAllMessage(QStringLiteral("updated"));
        }
        if (!newStamp.isEmpty()) {
            imported->setOptionForKey(newStamp, Set::fileStampKey);
        }
        return;
    }
    if (chosen.startsWith(QLatin1String("http://")) || chosen.startsWith(QLatin1String("https://"))) {
        if (services_.importFromURL) {
            services_.importFromURL(QUrl(chosen), set);
        }
        return;
    }
    Logger::logWithLevel(Logger::Trace, "*** unsupported subscription");
}

bool SubscriptionSchedule::rememberSubscriptionError(AbbreviationSet& set, const QString& message) {
    if (verbose()) {
        if (message.isEmpty()) {
            Logger::logWithLevel(Logger::Trace, "subscription check (%@) successful", set.uuid());
        } else {
            Logger::logWithLevel(Logger::Trace, "subscription check (%@) error: %@", set.uuid(),
                                 message);
        }
    }
    dropNextSubscriptionCheckDate(set);
    SS::setSubscriptionCheckFailure(set, message);
    SS::setLastSubscriptionCheckDate(set, now());
    bool answer = false;
    if (!message.isEmpty()) {
        SS::setNrFailedSubscriptionChecks(set, set.nrFailedSubscriptionChecks() + 1);
        const QString redirect = SS::subscriptionRedirectedSource(set);
        if (!redirect.isEmpty() && lastCheckedSubscriptionSource(set) == redirect) {
            if (services_.removeLastCheckAllMessage) {
                services_.removeLastCheckAllMessage();
            }
            checkSubscription(set);
            answer = false;
        } else {
            answer = true;
        }
    } else {
        SS::setNrFailedSubscriptionChecks(set, 0);
    }
    if (services_.updateSetTable) {
        services_.updateSetTable();
    }
    return answer;
}
