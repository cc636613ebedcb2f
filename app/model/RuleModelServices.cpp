#include "model/RuleModelServices.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

#include <quillmate/QuillmateCoreWrapper.h>

#include "foundation/QMUtilities.h"
#include "model/Abbreviation.h"
#include "model/RecentExpansionSearch.h"
#include "model/SetListDetached.h"

namespace {

template <typename F>
void fillMissing(F& slot, const F& fallback) {
    if (!slot) {
        slot = fallback;
    }
}

RuleModelServices withDefaults(RuleModelServices services) {
    const RuleModelServices d = RuleModelServices::defaults();
    fillMissing(services.hostUUID, d.hostUUID);
    fillMissing(services.uuidFromKey, d.uuidFromKey);
    fillMissing(services.saveBlob, d.saveBlob);
    fillMissing(services.blobForSha, d.blobForSha);
    fillMissing(services.processExpansion, d.processExpansion);
    fillMissing(services.setCaptureGroups, d.setCaptureGroups);
    fillMissing(services.removeModifierStrings, d.removeModifierStrings);
    fillMissing(services.typingBufferText, d.typingBufferText);
    fillMissing(services.quickSearchString, d.quickSearchString);
    fillMissing(services.capsLockOn, d.capsLockOn);
    fillMissing(services.setsBeforeSet, d.setsBeforeSet);
    fillMissing(services.invalidateSetOverlapsAfterSet, d.invalidateSetOverlapsAfterSet);
    fillMissing(services.invalidateSetOverlapsFromSet, d.invalidateSetOverlapsFromSet);
    fillMissing(services.makeUniqueSetID, d.makeUniqueSetID);
    fillMissing(services.willChange, d.willChange);
    fillMissing(services.saveSet, d.saveSet);
    fillMissing(services.deleteRules, d.deleteRules);
    fillMissing(services.setDestroyed, d.setDestroyed);
    fillMissing(services.blobsForShas, d.blobsForShas);
    fillMissing(services.blobsForShasFromAnyThread, d.blobsForShasFromAnyThread);
    fillMissing(services.recentExpansionSearch, d.recentExpansionSearch);
    fillMissing(services.isAmongMostRecentExpansions, d.isAmongMostRecentExpansions);
    return services;
}

// The services of a thread building sets outside the set list (SetListDetached).
thread_local const RuleModelServices* detachedOnThisThread = nullptr;

std::unique_ptr<RuleModelServices>& installed() {
    static std::unique_ptr<RuleModelServices> services =
        std::make_unique<RuleModelServices>(withDefaults({}));
    return services;
}

}  // namespace

const RuleModelServices& RuleModelServices::current() {
    if (detachedOnThisThread != nullptr) {
        return *detachedOnThisThread;
    }
    return *installed();
}

SetListDetached::SetListDetached()
    : services_(std::make_unique<RuleModelServices>(RuleModelServices::current())), outer_(detachedOnThisThread) {
    const RuleModelServices listless = RuleModelServices::defaults();
    services_->setsBeforeSet = listless.setsBeforeSet;
    services_->invalidateSetOverlapsAfterSet = listless.invalidateSetOverlapsAfterSet;
    services_->invalidateSetOverlapsFromSet = listless.invalidateSetOverlapsFromSet;
    // Not checked against the list's IDs: the placement gives a set whose ID
    // is taken there a new one.
    services_->makeUniqueSetID = listless.makeUniqueSetID;
    services_->willChange = listless.willChange;
    services_->deleteRules = listless.deleteRules;
    services_->saveSet = listless.saveSet;
    services_->setDestroyed = listless.setDestroyed;
    detachedOnThisThread = services_.get();
}

SetListDetached::~SetListDetached() {
    detachedOnThisThread = outer_;
}

void RuleModelServices::install(RuleModelServices services) {
    installed() = std::make_unique<RuleModelServices>(withDefaults(std::move(services)));
}

RuleModelServices RuleModelServices::defaults() {
    RuleModelServices d;
    d.hostUUID = [] {
        return QString::fromStdString(quillmate::QuillmateCoreWrapper::localHostUUID());
    };
    d.uuidFromKey = [](const QString& key) {
        const auto uuid = quillmate::QuillmateCoreWrapper::createUUIDfromKey(key.toStdString());
        return uuid ? QString::fromStdString(*uuid) : QString();
    };
    d.saveBlob = [](const QByteArray&) -> std::optional<QString> { return std::nullopt; };
    d.blobForSha = [](const QString&) -> std::optional<QByteArray> { return std::nullopt; };
    d.processExpansion = [](const Abbreviation& rule, const QString&) {
        return AttributedString(rule.expansionString());
    };
    d.setCaptureGroups = [](const QStringList&) {};
    d.removeModifierStrings = [](const QString& text) { return text; };
    d.typingBufferText = [] { return QString(); };
    d.quickSearchString = [] { return QString(); };
    d.capsLockOn = [] { return false; };
    d.setsBeforeSet = [](const AbbreviationSet&) { return QList<AbbreviationSet*>(); };
    d.invalidateSetOverlapsAfterSet = [](const AbbreviationSet&) {};
    d.invalidateSetOverlapsFromSet = [](const AbbreviationSet&) {};
    d.makeUniqueSetID = [] {
        // The computer user ID and the hundredths of seconds since 2001-01-01
        // UTC, rising within the process: an import's reader builds many sets
        // within one hundredth, and two of one name would otherwise share an
        // ID and with it the core's UUID, made from ID and name.
        static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        static std::atomic<qint64> lastTaken{0};
        const qint64 now = (reference.msecsTo(QDateTime::currentDateTimeUtc()) + 5) / 10;
        qint64 taken = lastTaken.load();
        qint64 next = 0;
        do {
            next = std::max(now, taken + 1);
        } while (!lastTaken.compare_exchange_weak(taken, next));
        return QStringLiteral("%1-%2").arg(QMUtilities::computerUserID()).arg(next);
    };
    d.willChange = [](const QString&) {};
    d.saveSet = [](AbbreviationSet&, const QString&, Abbreviation*) {};
    d.deleteRules = [](AbbreviationSet&, const QList<std::shared_ptr<Abbreviation>>&) {};
    d.setDestroyed = [](AbbreviationSet&) {};
    d.blobsForShas = [](const QStringList& shas) {
        // Without a batch service: the installed single fetch, one by one.
        QHash<QString, QByteArray> found;
        for (const QString& sha : shas) {
            if (const auto data = RuleModelServices::current().blobForSha(sha)) {
                found.insert(sha, *data);
            }
        }
        return found;
    };
    d.blobsForShasFromAnyThread = [] { return false; };
    d.recentExpansionSearch = [](const QString& filter) {
        return static_cast<int>(std::min<qint64>(RecentExpansionSearch::lastExpansionSearch(filter),
                                                 std::numeric_limits<int>::max()));
    };
    d.isAmongMostRecentExpansions = [](const Abbreviation&, int) { return false; };
    return d;
}
