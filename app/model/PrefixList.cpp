#include "model/PrefixList.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include <boost/container_hash/hash.hpp>

#include "foundation/Logger.h"
#include "foundation/text/TextCase.h"
#include "model/Abbreviation.h"

struct PrefixList::Order {
    static int compareUnits(const Piece& a, const Piece& b) {
        for (int i = 0; i < pieceLength; ++i) {
            if (a[i] != b[i]) {
                return a[i] < b[i] ? -1 : 1;
            }
        }
        return 0;
    }
    bool operator()(const Entry& a, const Entry& b) const {
        const int byUnits = compareUnits(a.units, b.units);
        if (byUnits != 0) {
            return byUnits < 0;
        }
        if (a.rule != b.rule) {
            return std::less<const Abbreviation*>()(a.rule, b.rule);
        }
        return a.isFirstPrefix && !b.isFirstPrefix;
    }
};

namespace {

// Merge threshold: recent additions and removed entries are folded into the
// main array once they reach this share of it.
std::size_t mergeThreshold(std::size_t mainSize) {
    return std::max<std::size_t>(512, mainSize / 32);
}

// Below this many entries to sort, a merge takes a few milliseconds and
// stays on the caller's thread.
constexpr std::size_t mergeOnWorkerMinimum = 32768;

// From this many rules, a first build cuts the pieces on the worker thread
// too (a 100,000-rule set takes over 100 ms of the caller's thread else).
constexpr qsizetype buildOnWorkerMinimum = 4096;

// A rule with more pieces than this is removed in one pass over the entries.
constexpr std::size_t removeByPieceMaximum = 64;

PrefixList::Piece pieceFrom(QStringView text, qsizetype start) {
    PrefixList::Piece piece{};
    const qsizetype n = std::min<qsizetype>(PrefixList::pieceLength, text.size() - start);
    for (qsizetype i = 0; i < n; ++i) {
        piece[static_cast<std::size_t>(i)] = text[start + i].unicode();
    }
    return piece;
}

}  // namespace

std::vector<PrefixList::Piece> PrefixList::piecesOf(const QString& upper) {
    std::vector<Piece> pieces;
    pieces.push_back(pieceFrom(upper, 0));
    const qsizetype n = upper.size();
    // Pieces of an abbreviation shorter than a piece are its suffixes, all
    // of different lengths; a longer one cut into pieces of 16 units may
    // give the same piece again and again (thousands of dots give one), and
    // a second entry of a rule under a piece would answer nothing the first
    // does not.
    const bool mayRepeat = n > pieceLength;
    boost::unordered_flat_set<Piece, PieceHash> seen;
    if (mayRepeat) {
        seen.insert(pieces.front());
    }
    for (qsizetype k = 0; k + 3 <= n; ++k) {
        if (!TextCase::isWordCharacter(upper[k].unicode())) {
            const Piece piece = pieceFrom(upper, k + 1);
            if (!mayRepeat || seen.insert(piece).second) {
                pieces.push_back(piece);
            }
        }
    }
    return pieces;
}

QString PrefixList::pieceText(const Piece& piece) {
    QString text;
    for (const char16_t unit : piece) {
        if (unit == 0) {
            break;
        }
        text.append(QChar(unit));
    }
    return text;
}

bool PrefixList::piecesTellAbbreviation(const QString& upper) {
    // Shorter than a piece and without NUL units: the first piece (padded
    // with NUL) is the whole abbreviation, so equal first pieces mean equal
    // abbreviations and equal pieces.
    return upper.size() < pieceLength && !upper.contains(QChar(0));
}

PrefixList::Merged PrefixList::builtEntries(
    const std::vector<std::pair<const Abbreviation*, QString>>& rules) {
    Merged built;
    std::vector<Entry> pending;
    pending.reserve(rules.size() + rules.size() / 2);
    for (const auto& [rule, abbreviation] : rules) {
        // What Abbreviation::upperAbbreviation answers, from the copy.
        const QString upper = TextCase::upperCased(abbreviation);
        std::vector<Piece> pieces = piecesOf(upper);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            pending.push_back(Entry{pieces[i], rule, i == 0, false});
        }
        built.addedLive += pieces.size();
        if (!piecesTellAbbreviation(upper)) {
            built.longRules.emplace_back(rule, std::move(pieces));
        }
    }
    built.entries = mergedEntries({}, {}, std::move(pending), built.addedLive);
    return built;
}

void PrefixList::addEveryRule(const QList<std::shared_ptr<Abbreviation>>& rules) {
    awaitMerge();
    const bool empty = main_.empty() && recent_.empty() && pending_.empty();
    if (!empty || rules.size() < buildOnWorkerMinimum) {
        for (const std::shared_ptr<Abbreviation>& rule : rules) {
            addAbbreviationPrefixes(rule.get());
        }
        return;
    }
    // The texts are shared, not copied: the worker reads them while this
    // thread may change the rules (a changed rule gets a text of its own).
    auto texts = std::make_shared<std::vector<std::pair<const Abbreviation*, QString>>>();
    texts->reserve(static_cast<std::size_t>(rules.size()));
    for (const std::shared_ptr<Abbreviation>& rule : rules) {
        texts->emplace_back(rule.get(), rule->abbreviation());
    }
    // The table of word characters is made here, from the settings, not
    // on the worker.
    TextCase::isWordCharacter(u'a');
    try {
        merging_ = std::async(std::launch::async, [texts] { return builtEntries(*texts); });
    } catch (const std::system_error&) {
        // No thread to be had: built here.
        Merged built = builtEntries(*texts);
        merging_ = {};
        takeMerged(std::move(built));
    }
}

void PrefixList::addAbbreviationPrefixes(const Abbreviation* rule) {
    awaitMerge();
    const QString upper = rule->upperAbbreviation();
    const std::vector<Piece> pieces = piecesOf(upper);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pending_.push_back(Entry{pieces[i], rule, i == 0, false});
    }
    liveCount_ += pieces.size();
    if (!piecesTellAbbreviation(upper)) {
        auto& known = piecesOfLongRule_[rule];
        known.insert(known.end(), pieces.begin(), pieces.end());
    }
}

std::optional<PrefixList::Place> PrefixList::placeOf(const Piece& piece, const Abbreviation* rule,
                                                     bool firstOnly) {
    const auto matches = [&](const Entry& e) {
        return e.rule == rule && !e.removed && (!firstOnly || e.isFirstPrefix);
    };
    // Pending entries are few unless a bulk load has not been queried yet.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].units == piece && matches(pending_[i])) {
            return Place{&pending_, i};
        }
    }
    for (std::vector<Entry>* sorted : {&recent_, &main_}) {
        const Entry low{piece, nullptr, false, false};
        auto at = std::lower_bound(sorted->begin(), sorted->end(), low,
                                   [](const Entry& a, const Entry& b) {
                                       return Order::compareUnits(a.units, b.units) < 0;
                                   });
        for (; at != sorted->end() && at->units == piece; ++at) {
            if (matches(*at)) {
                return Place{sorted, static_cast<std::size_t>(at - sorted->begin())};
            }
        }
    }
    return std::nullopt;
}

void PrefixList::removeAt(const Place& place) {
    std::vector<Entry>& entries = *place.entries;
    if (place.entries == &main_) {
        entries[place.index].removed = true;
        ++removedInMain_;
    } else {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(place.index));
    }
    --liveCount_;
}

void PrefixList::removeEveryEntryOf(const Abbreviation* rule) {
    const auto ofRule = [rule](const Entry& e) { return e.rule == rule; };
    for (std::vector<Entry>* small : {&pending_, &recent_}) {
        const auto kept = std::remove_if(small->begin(), small->end(), ofRule);
        liveCount_ -= static_cast<std::size_t>(small->end() - kept);
        small->erase(kept, small->end());
    }
    for (Entry& entry : main_) {
        if (entry.rule == rule && !entry.removed) {
            entry.removed = true;
            ++removedInMain_;
            --liveCount_;
        }
    }
}

void PrefixList::removeAbbreviationPrefixes(const Abbreviation* rule) {
    awaitMerge();
    Logger::logWithLevel(Logger::Debug, "remove prefixes");
    std::vector<Piece> indexed;
    if (const auto known = piecesOfLongRule_.find(rule); known != piecesOfLongRule_.end()) {
        indexed = std::move(known->second);
        piecesOfLongRule_.erase(known);
    } else {
        const QString upper = rule->upperAbbreviation();
        indexed = piecesOf(upper);
        if (!piecesTellAbbreviation(upper) || !placeOf(indexed.front(), rule, true)) {
            removeEveryEntryOf(rule);
            Logger::logWithLevel(Logger::Debug, "prefixes removed by rule");
            return;
        }
    }
    if (indexed.size() > removeByPieceMaximum) {
        // Each piece's lookup may pass the pending entries: many pieces
        // cost one pass over everything instead.
        removeEveryEntryOf(rule);
        Logger::logWithLevel(Logger::Debug, "prefixes removed by rule");
        return;
    }
    for (const Piece& piece : indexed) {
        if (const std::optional<Place> place = placeOf(piece, rule, false)) {
            removeAt(*place);
        }
    }
    Logger::logWithLevel(Logger::Debug, "prefixes removed");
}

std::vector<PrefixList::Entry> PrefixList::mergedEntries(std::vector<Entry> main,
                                                         std::vector<Entry> recent,
                                                         std::vector<Entry> pending,
                                                         std::size_t liveCount) {
    std::vector<Entry> merged;
    merged.reserve(liveCount);
    std::sort(pending.begin(), pending.end(), Order());
    std::vector<Entry> additions;
    additions.reserve(recent.size() + pending.size());
    std::merge(recent.begin(), recent.end(), pending.begin(), pending.end(),
               std::back_inserter(additions), Order());
    auto a = main.begin();
    auto b = additions.begin();
    const Order less;
    while (a != main.end() || b != additions.end()) {
        if (a != main.end() && a->removed) {
            ++a;
            continue;
        }
        if (b == additions.end() || (a != main.end() && !less(*b, *a))) {
            merged.push_back(*a++);
        } else {
            merged.push_back(*b++);
        }
    }
    return merged;
}

void PrefixList::mergeAll() {
    // A bulk load leaves a pending array as large as the index: it is given
    // back with the others.
    main_ = mergedEntries(std::exchange(main_, {}), std::exchange(recent_, {}),
                          std::exchange(pending_, {}), liveCount_);
    removedInMain_ = 0;
}

bool PrefixList::mergeIsDue() const {
    return pending_.size() + recent_.size() + removedInMain_ >= mergeThreshold(main_.size());
}

void PrefixList::settle() {
    awaitMerge();
    if (pending_.empty() && recent_.size() + removedInMain_ < mergeThreshold(main_.size())) {
        return;
    }
    if (mergeIsDue()) {
        mergeAll();
        Logger::logWithLevel(Logger::Debug, "prefixes: %@ entries",
                             static_cast<qsizetype>(main_.size()));
        return;
    }
    // A few additions: put each in its place among the recent ones.
    for (const Entry& entry : pending_) {
        recent_.insert(std::upper_bound(recent_.begin(), recent_.end(), entry, Order()), entry);
    }
    pending_.clear();
}

void PrefixList::takeMerged(Merged merged) {
    main_ = std::move(merged.entries);
    liveCount_ += merged.addedLive;
    for (auto& [rule, pieces] : merged.longRules) {
        auto& known = piecesOfLongRule_[rule];
        known.insert(known.end(), pieces.begin(), pieces.end());
    }
    Logger::logWithLevel(Logger::Debug, "prefixes: %@ entries",
                         static_cast<qsizetype>(main_.size()));
}

void PrefixList::awaitMerge() {
    if (merging_.valid()) {
        takeMerged(merging_.get());
    }
}

bool PrefixList::readyForQueries() {
    if (merging_.valid()) {
        if (merging_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            return false;
        }
        awaitMerge();
        return true;
    }
    if (pending_.size() < mergeOnWorkerMinimum || !mergeIsDue()) {
        return true;
    }
    struct Parts {
        std::vector<Entry> main;
        std::vector<Entry> recent;
        std::vector<Entry> pending;
    };
    // Held here as well, so that the entries come back when no thread starts.
    const auto parts = std::make_shared<Parts>(
        Parts{std::exchange(main_, {}), std::exchange(recent_, {}), std::exchange(pending_, {})});
    try {
        merging_ = std::async(std::launch::async, [parts, live = liveCount_] {
            return Merged{mergedEntries(std::move(parts->main), std::move(parts->recent),
                                        std::move(parts->pending), live),
                          0,
                          {}};
        });
    } catch (const std::system_error&) {
        // No thread to be had: the next query merges here.
        main_ = std::move(parts->main);
        recent_ = std::move(parts->recent);
        pending_ = std::move(parts->pending);
        return true;
    }
    removedInMain_ = 0;
    return false;
}

template <typename Visit>
bool PrefixList::visitRange(const Piece& low, const Piece& high, Visit&& visit) const {
    // Walks the live entries whose units lie in [low, high], in index order,
    // over both sorted arrays; stops when visit answers true.
    const auto lower = [&](const std::vector<Entry>& entries) {
        return std::lower_bound(
            entries.begin(), entries.end(), low,
            [](const Entry& e, const Piece& p) { return Order::compareUnits(e.units, p) < 0; });
    };
    auto a = lower(main_);
    auto b = lower(recent_);
    const auto inRange = [&](const Entry& e) { return Order::compareUnits(e.units, high) <= 0; };
    const Order less;
    while (true) {
        const bool aLive = a != main_.end() && inRange(*a);
        const bool bLive = b != recent_.end() && inRange(*b);
        if (!aLive && !bLive) {
            return false;
        }
        const Entry* next = nullptr;
        if (aLive && (!bLive || less(*a, *b))) {
            next = &*a++;
        } else {
            next = &*b++;
        }
        if (!next->removed && visit(*next)) {
            return true;
        }
    }
}

// What one conflict question has done so far. The test of an entry depends
// only on its rule, and a range of the index holds the same entries whichever
// position of the abbreviation asked for it: a range walked once and a rule
// tested once need not be again. Without this, an abbreviation of n non-word
// units walked the entries of its own n pieces from each of its n positions.
//
// Two rules of one set that conflict are judged by their texts alone, never
// by their statuses: the one that can never fire (Abbreviation::
// yieldsInConflictTo) is the one in conflict, whichever was made or checked
// first. A rule of another set counts while it is enabled.
struct PrefixList::Question {
    explicit Question(const Abbreviation& asked) : rule(asked) {}

    const Abbreviation& rule;
    const Abbreviation* answer = nullptr;
    // Set: every rule of the asked rule's set that yields to it is collected
    // here, and no answer ends the question unless the first one found is
    // all that is asked for.
    std::vector<const Abbreviation*>* yielding = nullptr;
    bool firstYieldingEnds = false;
    std::size_t visited = 0;
    boost::unordered_flat_set<const Abbreviation*> testedRules;
    boost::unordered_flat_set<Piece, PieceHash> walkedExact;   // pieces equal to a key's beginning
    boost::unordered_flat_set<Piece, PieceHash> walkedRanges;  // pieces beginning with a short key

    bool test(const Entry& entry) {
        ++visited;
        if (entry.rule == &rule || !testedRules.insert(entry.rule).second) {
            return false;
        }
        const Abbreviation& other = *entry.rule;
        const bool sameSet =
            rule.containingSet() != nullptr && other.containingSet() == rule.containingSet();
        if (yielding != nullptr) {
            if (sameSet && other.canConflict() && other.yieldsInConflictTo(rule) &&
                other.conflictsWith(rule)) {
                yielding->push_back(&other);
                if (firstYieldingEnds) {
                    answer = &other;
                    return true;
                }
            }
            return false;
        }
        const bool conflicting = sameSet ? other.canConflict() && rule.yieldsInConflictTo(other) &&
                                               other.conflictsWith(rule)
                                         : other.isEnabled() && other.conflictsWith(rule);
        if (conflicting) {
            answer = &other;
            return true;
        }
        return false;
    }
};

std::size_t PrefixList::PieceHash::operator()(const Piece& piece) const noexcept {
    // A piece is 32 bytes: hashed as four words rather than unit by unit.
    std::array<std::uint64_t, 4> words{};
    static_assert(sizeof(words) == sizeof(Piece));
    std::memcpy(words.data(), piece.data(), sizeof(words));
    std::size_t seed = 0;
    for (const std::uint64_t word : words) {
        boost::hash_combine(seed, word);
    }
    return seed;
}

const Abbreviation* PrefixList::searchFrom(Question& question, const char16_t* key,
                                           qsizetype length) {
    const qsizetype k = std::min<qsizetype>(length, pieceLength);
    const auto test = [&question](const Entry& entry) { return question.test(entry); };
    if (k == pieceLength) {
        // A full piece walked already was walked with every beginning of it
        // (the positions of a run of non-word units mostly ask the same).
        Piece full{};
        std::copy_n(key, pieceLength, full.begin());
        if (question.walkedExact.contains(full)) {
            return nullptr;
        }
    }
    Piece exact{};
    // Pieces that are the key's first i + 1 units: the key begins with them.
    for (qsizetype i = 0; i < k && i < pieceLength - 1; ++i) {
        exact[static_cast<std::size_t>(i)] = key[i];
        if (question.walkedExact.insert(exact).second && visitRange(exact, exact, test)) {
            Logger::logWithLevel(Logger::Debug, "conflict with %@", question.answer->uuid());
            return question.answer;
        }
    }
    // Pieces that begin with the key (all 16 units compared for longer keys);
    // the ones equal to it were tested above.
    Piece low{};
    Piece high{};
    for (qsizetype i = 0; i < pieceLength; ++i) {
        low[static_cast<std::size_t>(i)] = i < k ? key[i] : 0;
        high[static_cast<std::size_t>(i)] = i < k ? key[i] : 0xFFFF;
    }
    const bool testedExact = k < pieceLength;
    // A full-length key's range is that one piece, walked as an exact one.
    auto& walked = testedExact ? question.walkedRanges : question.walkedExact;
    if (!walked.insert(low).second) {
        return nullptr;
    }
    const bool found = visitRange(low, high, [&](const Entry& entry) {
        if (testedExact && entry.units == low) {
            return false;
        }
        return test(entry);
    });
    if (found) {
        Logger::logWithLevel(Logger::Debug, "final conflict with %@", question.answer->uuid());
        return question.answer;
    }
    return nullptr;
}

const Abbreviation* PrefixList::ask(Question& question) {
    settle();
    visitedByLastQuestion_ = 0;
    if (liveCount_ == 0) {
        return nullptr;
    }
    const QString& upper = question.rule.upperAbbreviation();
    const auto* units = reinterpret_cast<const char16_t*>(upper.utf16());
    const qsizetype n = upper.size();
    if (n == 0) {
        return nullptr;
    }
    const auto answer = [&](const Abbreviation* found) {
        visitedByLastQuestion_ = question.visited;
        return found;
    };
    if (const Abbreviation* found = searchFrom(question, units, n)) {
        return answer(found);
    }
    if (n <= 2) {
        return answer(nullptr);
    }
    for (qsizetype k = 0; k + 3 <= n; ++k) {
        if (!TextCase::isWordCharacter(units[k])) {
            if (const Abbreviation* found = searchFrom(question, units + k + 1, n - k - 1)) {
                return answer(found);
            }
        }
    }
    return answer(nullptr);
}

const Abbreviation* PrefixList::abbreviationInConflictWith(const Abbreviation& rule) {
    Question question{rule};
    return ask(question);
}

std::vector<const Abbreviation*> PrefixList::rulesYieldingTo(const Abbreviation& rule) {
    std::vector<const Abbreviation*> yielding;
    Question question{rule};
    question.yielding = &yielding;
    ask(question);
    return yielding;
}

const Abbreviation* PrefixList::firstRuleYieldingTo(const Abbreviation& rule) {
    std::vector<const Abbreviation*> yielding;
    Question question{rule};
    question.yielding = &yielding;
    question.firstYieldingEnds = true;
    return ask(question);
}

std::vector<PrefixList::Entry> PrefixList::entries() {
    settle();
    std::vector<Entry> all;
    const Piece low{};
    Piece high{};
    high.fill(0xFFFF);
    visitRange(low, high, [&all](const Entry& e) {
        all.push_back(e);
        return false;
    });
    return all;
}

QString PrefixList::description() {
    QStringList pieces;
    for (const Entry& entry : entries()) {
        pieces.append(pieceText(entry.units));
    }
    return QStringLiteral("(%1)").arg(pieces.join(QStringLiteral(", ")));
}
