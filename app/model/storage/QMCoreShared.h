#pragma once

// What the store bridge's parts share: the state kept between calls (the
// hooks, refusals, kept tombstones, the end of the program), the calls that
// send documents to the core and read its JSON answers, and the records and
// file names a save or a deleted set's copy is made of.

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <quillmate/QuillmateCoreWrapper.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/storage/QMCore.h"

namespace QMCoreShared {

using Wrapper = quillmate::QuillmateCoreWrapper;

// Rules listed per question when sets' rules are loaded: a page is never the
// whole of a large set, and pages are read side by side. Small pages keep
// what each reader leaves behind in the allocator's heaps small.
constexpr int defaultRulePageSize = 500;
int& rulePageSize();
// Pages read at the same time: the core writes pages beside each other and
// reading their text into rule objects goes on in parallel, so a reader per
// core shortens a large base's read (one set of 100,000 rules: a sixth to a
// quarter of it with 8 rather than 4 on 8 cores). Never fewer than 4; never
// more than 8, since the program's few allocator arenas are shared by the
// readers beyond them and what each reader leaves behind adds to the peak.
unsigned pageReaders();

// Read by an import's reading thread too (every save asks for the host).
std::atomic<bool>& setUpFlag();

// While a backup replaces the file under an ended core, nothing sets the
// core up on the file being replaced.
std::atomic<bool>& restoringFlag();

QMCore::Hooks& installedHooks();

// Tombstones the core refused, by record UUID, with the array they go in:
// they are sent again, so that a deletion is never lost.
QHash<QString, QPair<QString, QJsonObject>>& pendingTombstones();

// Refusal reasons of rules whose last save the core refused, by rule UUID.
// An import saves the set it read from its reading thread: the reasons are
// kept under a lock of their own.
class RuleRefusals {
  public:
    void insert(const QString& uuid, const QString& reason) {
        const std::lock_guard lock(mutex_);
        reasons_.insert(uuid, reason);
    }
    void remove(const QString& uuid) {
        const std::lock_guard lock(mutex_);
        reasons_.remove(uuid);
    }
    void removeAll(const QStringList& uuids) {
        const std::lock_guard lock(mutex_);
        if (reasons_.isEmpty()) {
            return;
        }
        for (const QString& uuid : uuids) {
            reasons_.remove(uuid);
        }
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        reasons_.clear();
    }
    QString value(const QString& uuid) const {
        const std::lock_guard lock(mutex_);
        return reasons_.value(uuid);
    }

  private:
    mutable std::mutex mutex_;
    QHash<QString, QString> reasons_;
};

RuleRefusals& refusals();

// The end of the program: whether it ends, and the refusal that ends the
// tries (empty while none came).
struct EndingState {
    std::mutex mutex;
    bool ending = false;
    QString refusal;
    // A save was refused before the end (a refusal of the store's own).
    bool refusedBeforeEnd = false;
};

EndingState& endingState();

// The store's own refusal of the last save: the core answers a file it will
// not write to (damaged beyond what it rebuilds) with a reason that asks for
// a backup. Until a save is stored again, every change is refused before it
// is made, so that no road answers a change as made that cannot be kept.
struct StoreRefusal {
    std::mutex mutex;
    QString reason;
};

StoreRefusal& storeRefusalState();

void noteSaveAnswer(bool stored, const QString& failure);

std::string toStd(const QString& text);

// The core's JSON answers are read as text and parsed here: the facade's
// own JSON values belong to the core library.
template <typename Call>
QJsonValue coreJSON(Call&& call, std::size_t first = Wrapper::initialBufferSize) {
    namespace detail = quillmate::wrapper_detail;
    const std::optional<std::string> text =
        detail::text_out(detail::fetch(first, std::forward<Call>(call)));
    if (!text) {
        return {};
    }
    // QJsonDocument reads only objects and arrays at the top.
    const QJsonDocument document =
        QJsonDocument::fromJson("[" + QByteArray::fromStdString(*text) + "]");
    return document.isArray() && !document.array().isEmpty() ? document.array().first()
                                                             : QJsonValue();
}

QJsonObject allSets(bool includeDeleted);

QJsonArray allSubscriptions(bool includeDeleted);

// The rule records of a set from `from` to before `to`; undefined when the
// core gave no list.
QJsonValue rulePage(const std::string& uuid, bool includeDeleted, int from, int to);

// The text of the live rules of a set from `from` to before `to` in the
// listing's compact form, written into the reader's buffer (kept from page to
// page and grown when the core asks for more: a new buffer per page would be
// zeroed, and given to and taken from the system, once per page); none when
// the core gave no list.
std::optional<std::string_view> compactRulePageText(std::vector<char>& buffer,
                                                    const std::string& uuid, int from, int to);

// The live rules of a set from `from` to before `to`, read from the
// listing's compact form (without what the set already tells); none when the
// core gave no list. The core's text is read where it was written into the
// buffer, without copies: pages of a large base are read by several threads
// at once. The page reader reads the core's plain text straight into rules;
// whatever it leaves alone is read by the general parser.
std::optional<QList<AbbreviationPtr>> compactRulePage(std::vector<char>& buffer,
                                                      const std::string& uuid, int from, int to,
                                                      AbbreviationSet* set);

// The rule records of a set; undefined when the core gave no list.
QJsonValue rulesOfSet(const std::string& uuid, bool includeDeleted);

QString recordUuid(const QJsonObject& record);

// Whether the core answered with a model document rather than its reason for
// refusing (a plain text). Only the outline is looked at: the records sent
// are known, and reading them back would only cost time.
bool isModelDocument(std::string_view answer);

// One document to the core. Stored only when the core answers with the saved
// records; anything else is its reason for refusing.
bool sendDocument(QJsonObject document, QString* failure);

// The store's own refusal (held by another program, a write that failed),
// as against a refusal of what a record holds.
bool refusedByTheStore(const QString& reason);
// A write the core did not make only because the program's end stopped the
// check of the file it waited for.
bool refusedForTheEndsStop(const QString& reason);

// Marks every record refused with the reason, for the caller and for the
// reason table the windows read.
void refuseAll(QMCore::SaveResult& result, const QList<QPair<QString, QJsonObject>>& records,
               const QString& reason);

// One document of the records under their keys. Each key's array is filled
// on its own and put into the document once: appending to an array still
// held by the document would copy the whole array for every record (minutes
// for an import of many rules).
QJsonObject documentOf(const QList<QPair<QString, QJsonObject>>& records, const QDateTime& now,
                       const QString& host);

// Sends the records under their keys in one document; when the core refuses
// it, each record goes alone, so that the others are stored. `name` names
// the operation in the log.
QMCore::SaveResult sendRecords(const char* name, const QList<QPair<QString, QJsonObject>>& records,
                               const QDateTime& now);

// Sends tombstones and keeps those the core refused for a later try.
QMCore::SaveResult sendTombstones(const char* name,
                                  const QList<QPair<QString, QJsonObject>>& records,
                                  const QDateTime& now);

QMCore::SaveResult storedNothing();

// A set that has no identity yet gets the one derived from its ID and name,
// so that its rules can name it.
void ensureSetIdentity(AbbreviationSet& set);

QJsonObject ruleRecord(const Abbreviation& rule);

// A file name made from a set's name: no folder separators, no leading dots,
// nothing the file system cannot hold; never empty.
QString sanitizedFileName(const QString& name);

// The default copy of a deleted set: a set file with its rules, which the
// user can drop on the set list to have the set back.
bool writeSetFileCopy(AbbreviationSet& set, const QString& path);

QString uniquePathIn(const QString& folder, const QString& fileName);

}  // namespace QMCoreShared
