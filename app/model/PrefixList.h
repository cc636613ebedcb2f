#pragma once
// The conflict index of one set: for every rule, short upper-cased pieces of
// its abbreviation that start at its beginning and after each non-word
// character, kept in order so that a query finds the rules whose pieces
// agree with the queried abbreviation without testing every rule.
//
// The entries live in a sorted main array plus a small sorted array of recent
// additions; removed entries are marked in place and dropped when the arrays
// are merged. One edit therefore costs a few binary searches instead of a
// pass and a new sort over all entries, and a query answers exactly what a
// fresh build over the same rules answers: entries are ordered by their
// units, then by rule, so the order never depends on the edit history.
//
// The first merge of a large set (every rule's entries sorted at once) may
// run on a worker thread: readyForQueries() starts it and answers whether
// queries answer at once. The worker owns the entries it merges and reads
// nothing of the rules (the entries only point at them); every other call
// waits for a running merge and takes its result first, so the answers are
// the same as without it. A large set's first build (addEveryRule) cuts the
// pieces on that worker too, from copies of the abbreviations taken when it
// starts.
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

class Abbreviation;

class PrefixList {
  public:
    static constexpr int pieceLength = 16;
    using Piece = std::array<char16_t, pieceLength>;

    struct Entry {
        Piece units{};  // up to 16 upper-cased units, the rest 0
        const Abbreviation* rule = nullptr;
        bool isFirstPrefix = false;  // taken from the start of the abbreviation
        bool removed = false;
    };

    // The pieces of one abbreviation: from the start, and after each non-word
    // unit when at least two units follow.
    static std::vector<Piece> piecesOf(const QString& upperAbbreviation);
    static QString pieceText(const Piece& piece);

    // Adds the rule's entries (from its current abbreviation).
    void addAbbreviationPrefixes(const Abbreviation* rule);
    // Adds every rule's entries to an empty index. For a large set the
    // pieces are cut and sorted on the worker thread from copies of the
    // abbreviations as they are now, so that the caller's thread only
    // copies them; the index is then ready for queries once the worker is
    // done (readyForQueries), and any other call waits for it.
    void addEveryRule(const QList<std::shared_ptr<Abbreviation>>& rules);
    // Removes every entry of that very rule, whatever its abbreviation is now.
    void removeAbbreviationPrefixes(const Abbreviation* rule);
    // The first rule, other than the given one, that conflicts with it.
    // The abbreviation is searched from its start and after every non-word
    // unit, but each range of the index is walked and each rule tested once
    // per question: an abbreviation of thousands of non-word units costs what
    // its length and the entries it reaches cost, not their product.
    // Of the rules of the same set, one counts when the queried rule yields
    // to it (Abbreviation::yieldsInConflictTo), whatever either's status;
    // of another set, one counts while it is enabled.
    const Abbreviation* abbreviationInConflictWith(const Abbreviation& rule);
    // The rules of the rule's own set that conflict with it and yield to it:
    // those it keeps from ever firing.
    std::vector<const Abbreviation*> rulesYieldingTo(const Abbreviation& rule);
    // The first of those, or none: whether the rule keeps any from firing.
    const Abbreviation* firstRuleYieldingTo(const Abbreviation& rule);
    // Index entries the last question walked (tests count them).
    std::size_t entriesVisitedByLastQuestion() const { return visitedByLastQuestion_; }

    // Whether a query answers without merging many entries first. When a
    // large merge is due it starts on a worker thread and the answer is
    // false until it has finished; callers that can come back later (the
    // background overlap slices) ask this first instead of waiting.
    bool readyForQueries();

    // Live entries in index order (tests, diagnostics).
    std::vector<Entry> entries();
    std::size_t size() {
        awaitMerge();
        return liveCount_;
    }
    QString description();

  private:
    struct Order;
    // What the worker thread hands back: the new main array and, after a
    // first build, the entries it counted and the pieces of the long rules.
    struct Merged {
        std::vector<Entry> entries;
        std::size_t addedLive = 0;
        std::vector<std::pair<const Abbreviation*, std::vector<Piece>>> longRules;
    };
    static Merged builtEntries(const std::vector<std::pair<const Abbreviation*, QString>>& rules);
    void settle();
    bool mergeIsDue() const;
    void mergeAll();
    static std::vector<Entry> mergedEntries(std::vector<Entry> main, std::vector<Entry> recent,
                                            std::vector<Entry> pending, std::size_t liveCount);
    // Takes the result of a merge running on the worker thread, waiting for it.
    void awaitMerge();
    void takeMerged(Merged merged);
    template <typename Visit>
    bool visitRange(const Piece& low, const Piece& high, Visit&& visit) const;
    struct PieceHash {
        std::size_t operator()(const Piece& piece) const noexcept;
    };
    struct Question;
    const Abbreviation* searchFrom(Question& question, const char16_t* key, qsizetype length);
    const Abbreviation* ask(Question& question);

    std::vector<Entry> main_;     // sorted; removed entries marked
    std::vector<Entry> recent_;   // sorted; small
    std::vector<Entry> pending_;  // added since the last query, unsorted
    std::size_t removedInMain_ = 0;
    std::size_t liveCount_ = 0;
    std::size_t visitedByLastQuestion_ = 0;
    // The new main array, while every entry is merged on the worker thread
    // (main_, recent_ and pending_ are then empty).
    std::future<Merged> merging_;
    // Where the live entry of a rule under a piece lies.
    struct Place {
        std::vector<Entry>* entries = nullptr;
        std::size_t index = 0;
    };
    std::optional<Place> placeOf(const Piece& piece, const Abbreviation* rule, bool firstOnly);
    void removeAt(const Place& place);
    void removeEveryEntryOf(const Abbreviation* rule);

    // A rule is removed under the pieces of its abbreviation as it is now;
    // one whose first piece is not found under it changed its abbreviation
    // since, and its entries are looked up by rule instead (one pass, as
    // after a single edit). Only abbreviations longer than a piece, whose
    // first piece does not tell them apart, keep what they were indexed
    // under: a large set carries nothing per rule here.
    static bool piecesTellAbbreviation(const QString& upperAbbreviation);
    boost::unordered_flat_map<const Abbreviation*, std::vector<Piece>> piecesOfLongRule_;
};
