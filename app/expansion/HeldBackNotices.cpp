#include "expansion/HeldBackNotices.h"

#include <QMutex>
#include <QSet>

#include "foundation/Logger.h"
#include "model/SetPermission.h"
#include "model/SetTrust.h"

namespace {

struct NoticeState {
    QMutex mutex;
    HeldBackNotices::Presenter presenter;
    QSet<QString> told;
};

QString toldKey(const QString& setName, const QString& setUUID) {
    // A rule without a set identity is told about by its set's name.
    return setUUID.trimmed().isEmpty() ? QStringLiteral("name:") + setName : setUUID.trimmed().toUpper();
}

NoticeState& noticeState() {
    static NoticeState* state = [] {
        auto* made = new NoticeState;
        // Once the user allowed a set, a later refusal (the permission taken
        // back, or an update that changed the set's scripts) is news again.
        SetTrust::addChangeObserver([made](const QString& setUUID) {
            if (SetTrust::isTrusted(setUUID)) {
                const QMutexLocker lock(&made->mutex);
                made->told.remove(toldKey(QString(), setUUID));
            }
        });
        return made;
    }();
    return *state;
}

}  // namespace

namespace HeldBackNotices {

void install(Presenter presenter) {
    NoticeState& state = noticeState();
    const QMutexLocker lock(&state.mutex);
    state.presenter = std::move(presenter);
}

bool isInstalled() {
    NoticeState& state = noticeState();
    const QMutexLocker lock(&state.mutex);
    return static_cast<bool>(state.presenter);
}

QString noticeTitle() {
    return QStringLiteral("Scripts held back");
}

QString noticeText(const QString& setName, const QString& setUUID) {
    const std::optional<SetTrustRecord> record = SetTrust::recordForSet(setUUID);
    const SetOrigin origin = record ? record->origin : SetOrigin::imported;
    const QString name = setName.isEmpty() ? QStringLiteral("without a name") : QStringLiteral("“%1”").arg(setName);
    return QStringLiteral("Scripts, includes and links of the set %1 did not run: it came from %2. To let them "
                          "run, select the set in the set editor and click Allow.")
        .arg(name, SetPermission::originPhrase(origin));
}

void noteHeldBack(const QString& setName, const QString& setUUID) {
    const QString key = toldKey(setName, setUUID);
    Presenter presenter;
    {
        NoticeState& state = noticeState();
        const QMutexLocker lock(&state.mutex);
        if (state.told.contains(key)) {
            return;
        }
        state.told.insert(key);
        presenter = state.presenter;
    }
    Logger::logWithLevel(Logger::Warning, "scripts of set %@ held back: the user has not allowed the set",
                         setUUID.isEmpty() ? QStringLiteral("(no identity)") : setUUID);
    if (presenter) {
        presenter(noticeTitle(), noticeText(setName, setUUID), setUUID.trimmed());
    }
}

void noteUnreadableExpansion(const QString& abbreviation, const QString& setUUID) {
    Presenter presenter;
    {
        NoticeState& state = noticeState();
        const QMutexLocker lock(&state.mutex);
        presenter = state.presenter;
    }
    Logger::logWithLevel(Logger::Error, "the stored expansion of a rule of set %@ cannot be read; nothing expanded",
                         setUUID.isEmpty() ? QStringLiteral("(no identity)") : setUUID);
    if (presenter) {
        presenter(QStringLiteral("Expansion cannot be read"),
                  QStringLiteral("The expansion of “%1” cannot be read: the rule database is damaged. "
                                 "Nothing was typed and the abbreviation stays as it is. Restore the "
                                 "database from a backup to get the expansion back.")
                      .arg(abbreviation),
                  setUUID.trimmed());
    }
}

void forgetToldSets() {
    NoticeState& state = noticeState();
    const QMutexLocker lock(&state.mutex);
    state.told.clear();
}

}  // namespace HeldBackNotices
