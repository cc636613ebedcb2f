#pragma once
// The subscription state of a set (kept in its options) and when the next
// check of a subscribed set is due: intervals are cleaned (a missing
// suggestion means a day, nothing below 15 minutes), every failed check adds
// 10 minutes, and each machine adds its own random delay of 3 to 18 minutes so
// that subscribers of one source do not all fetch it at the same moment. The
// random source is seeded (from the system, or by a test), so no two machines
// draw the same delays.
//
// One object holds what is not stored: the next check date computed per set,
// the source each set checked last, and the time each source was checked
// last (shared by all sets that subscribe to it). Main thread only.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "model/AbbreviationSet.h"

namespace platform {
class Clock;
}

namespace SubscriptionState {

// --- Intervals (whole seconds) ----------------------------------------------------
inline constexpr qint64 minimumInterval = 900;
inline constexpr qint64 defaultInterval = 86400;
inline constexpr qint64 failurePenalty = 600;
inline constexpr qint64 tolerance = 60;

// 0 → a day; 1 to 900 and negative → 900; above 900 unchanged.
qint64 cleanInterval(qint64 seconds);
qint64 subscriptionSuggestedCheckIntervalSeconds(const AbbreviationSet& set);
void setSubscriptionSuggestedCheckIntervalSeconds(AbbreviationSet& set, qint64 seconds);
// The larger of the cleaned suggestion and the user's own, at least 900.
qint64 subscriptionCheckIntervalSeconds(const AbbreviationSet& set);
void setSubscriptionCheckIntervalSeconds(AbbreviationSet& set, qint64 seconds);

// --- Subscription properties ----------------------------------------------------------
QString subscriptionSource(const AbbreviationSet& set);
// Stores the source; a file source also records its file's modification date.
void setSubscriptionSource(AbbreviationSet& set, const QString& source);
// The local path of a "file://" source (percent-encoding undone); empty for
// any other source.
QString localPathOfSource(const QString& source);
// The publisher's redirect when it differs from the source; empty otherwise.
QString subscriptionRedirectedSource(const AbbreviationSet& set);
void setSubscriptionIsPaused(AbbreviationSet& set, bool paused);
QDateTime lastSubscriptionCheckDate(const AbbreviationSet& set);
void setLastSubscriptionCheckDate(AbbreviationSet& set, const QDateTime& date);
QDateTime lastImportDate(const AbbreviationSet& set);
void setLastImportDate(AbbreviationSet& set, const QDateTime& date);
QDateTime lastSubscriptionNotificationDate(const AbbreviationSet& set);
void setLastSubscriptionNotificationDate(AbbreviationSet& set, const QDateTime& date);
void setNrFailedSubscriptionChecks(AbbreviationSet& set, int count);
QString subscriptionCheckFailure(const AbbreviationSet& set);
void setSubscriptionCheckFailure(AbbreviationSet& set, const QString& message);
QDateTime publicationDate(const AbbreviationSet& set);
void setPublicationDate(AbbreviationSet& set, const QDateTime& date);
// The date in the last imported edition header, else the publication date.
QDateTime subscriptionPublicationDate(const AbbreviationSet& set);
// Sets the publication date and drops the stamps that would let the next
// check take the source as unchanged.
void setSubscriptionPublicationDate(AbbreviationSet& set, const QDateTime& date);

// A date kept in the options (a date or its time-stamp text), and its store.
QDateTime dateOption(const AbbreviationSet& set, const QString& key);
void setDateOption(AbbreviationSet& set, const QString& key, const QDateTime& date, bool saving);

// The text of a URL for logs: no user part, no password, no query, no fragment.
QString urlForLog(const QString& url);

// Once per subscribed set (remembered by UUID in the settings): drops its
// edition header and server stamp, so that its next check imports the
// published file in full. Answers how many sets were cleared now.
qsizetype resetSubscriptionEditionStampsOnce(const QList<AbbreviationSet*>& sets);

}  // namespace SubscriptionState

class SubscriptionSchedule {
  public:
    // What a check needs from the set exchange and the set editor (built
    // elsewhere); each missing function does nothing.
    struct Services {
        // Imports a published set file for the subscribed set; the new set or null.
        std::function<AbbreviationSetPtr(const QString& path, const QString& source,
                                         AbbreviationSet& set)>
            importFileSubscription;
        // Starts the download of a published set for the subscribed set; the
        // download ends in rememberSubscriptionError.
        std::function<void(const QUrl& url, AbbreviationSet& set)> importFromURL;
        // The check-all log of the editor.
        std::function<void(const QString& line)> checkAllMessage;
        std::function<void()> removeLastCheckAllMessage;
        std::function<void()> updateSetTable;
        std::function<void()> scheduleSubscribedSetsUpdate;
        // The user setting "pubsublog".
        std::function<bool()> verboseLog;
    };

    // The seed comes from the system's random device.
    explicit SubscriptionSchedule(const platform::Clock* clock = nullptr);
    SubscriptionSchedule(const platform::Clock* clock, std::uint64_t seed);

    static SubscriptionSchedule& shared();

    void setServices(Services services) { services_ = std::move(services); }
    void setClock(const platform::Clock* clock) { clock_ = clock; }
    void seed(std::uint64_t seed) { random_.seed(seed); }
    QDateTime now() const;

    // 180 + (r mod 900) seconds with a fresh draw on every call.
    double computerSpecificExtraDelay(const AbbreviationSet& set);
    void rememberSubscriptionCheck(const AbbreviationSet& set);
    // The earliest next check that the last check of the set's source allows.
    std::optional<QDateTime> minimumDateAfterLastCheckForSource(const AbbreviationSet& set) const;
    // What a chosen interval would give (not cached).
    std::optional<QDateTime> nextSubscriptionCheckDateForInterval(const AbbreviationSet& set,
                                                                 qint64 interval);
    // The cached next check, computed when there is none.
    std::optional<QDateTime> nextSubscriptionCheckDate(const AbbreviationSet& set);
    // Every save of the set drops the cached date.
    void dropNextSubscriptionCheckDate(const AbbreviationSet& set);
    QString lastCheckedSubscriptionSource(const AbbreviationSet& set) const;
    // The set left the set list.
    void forgetSet(const AbbreviationSet& set);

    void checkSubscription(AbbreviationSet& set);
    // Records a check's result (empty message: success). True when a failure
    // was recorded and no retry is under way.
    bool rememberSubscriptionError(AbbreviationSet& set, const QString& message);

  private:
    struct Transient {
        std::optional<QDateTime> nextCheck;
        QString lastCheckedSource;
    };
    bool verbose() const { return services_.verboseLog && services_.verboseLog(); }
    Transient& transient(const AbbreviationSet& set) { return transient_[&set]; }

    const platform::Clock* clock_ = nullptr;
    std::mt19937_64 random_;
    Services services_;
    std::map<const AbbreviationSet*, Transient> transient_;
    std::map<QString, QDateTime> lastCheckOfSource_;
};
