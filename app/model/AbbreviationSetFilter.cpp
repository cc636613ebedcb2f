// The filter the set editor applies to the rule lists of its sets. A search
// over many rules reads them on a few threads (the main thread takes part and
// waits, so no rule changes meanwhile), and a text that only lengthens the
// words of the previous one searches the previous result instead of the
// whole list: typing a word into the search field narrows step by step.
#include <QHash>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/text/TextCase.h"
#include "model/AbbreviationSearch.h"
#include "model/AbbreviationSet.h"
#include "model/RefusedExpansions.h"
#include "model/RuleModelServices.h"

namespace {

// Below this many rules in all, the main thread searches them alone:
// starting helpers would cost more than they save.
constexpr qsizetype filterAloneBelow = 20000;
// Rules per share the threads take in turn: small, so that a thread the
// system holds back on a busy machine leaves little for the others to wait on.
constexpr qsizetype filterShareRules = 2048;
constexpr unsigned maxFilterThreads = 4;

// What a rule must hold: an exact text (case ignored), or every folded word.
struct FilterTest {
    bool phrase = false;
    QString exactText;
    QStringList foldedWords;

    bool operator()(const Abbreviation& rule) const {
        return phrase ? rule.matchesSearchStringExact(exactText, true)
                      : rule.matchesAllFoldedSearchWords(foldedWords);
    }
};

// One set's part of a search: the rules searched and which of them match.
struct FilterJob {
    AbbreviationSet* set = nullptr;
    QList<AbbreviationPtr> searched;
    std::vector<char> matches;
};

// Whether every word of the older search lies within a word of the newer
// one: a rule's text that holds the newer word holds the older one too, so
// every rule the newer search finds is among those the older one found.
bool searchNarrows(const QStringList& older, const QStringList& newer) {
    return std::all_of(older.cbegin(), older.cend(), [&newer](const QString& word) {
        return std::any_of(newer.cbegin(), newer.cend(),
                           [&word](const QString& longer) { return longer.contains(word); });
    });
}

// A rule's mark in a search: whether it matches, or that its expansion is
// not held yet (it is tested once the missing expansions are fetched, so that
// the helper threads only read what the rules hold and never ask the store).
constexpr char ruleFails = 0;
constexpr char ruleMatches = 1;
constexpr char ruleTextMissing = 2;

// Marks the rules of every job: `mark(rule, its mark)` on a few threads when
// they are many (`toTest` of them), each thread taking shares in turn.
template <typename Mark>
void markRules(std::vector<FilterJob>& jobs, qsizetype toTest, const Mark& mark) {
    struct Share {
        const AbbreviationPtr* rules;
        char* marks;
        qsizetype count;
    };
    std::vector<Share> shares;
    for (FilterJob& job : jobs) {
        const qsizetype size = job.searched.size();
        const AbbreviationPtr* rules = job.searched.constData();
        for (qsizetype from = 0; from < size; from += filterShareRules) {
            shares.push_back(
                {rules + from, job.matches.data() + from, std::min(filterShareRules, size - from)});
        }
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&shares, &next, &mark] {
        for (std::size_t k = next.fetch_add(1); k < shares.size(); k = next.fetch_add(1)) {
            const Share& share = shares[k];
            for (qsizetype i = 0; i < share.count; ++i) {
                mark(*share.rules[i], share.marks[i]);
            }
        }
    };
    std::vector<std::thread> helpers;
    if (toTest >= filterAloneBelow) {
        const std::size_t threads = std::min<std::size_t>(
            {maxFilterThreads, std::max(1u, std::thread::hardware_concurrency()), shares.size()});
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no thread to be had: the others, and this one, do its share
            }
        }
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

// Fetches the expansions the rules of a job marked missing need: one batch
// question per set instead of one per rule. Answers how many were missing.
qsizetype fetchMissingTexts(const FilterJob& job, const RuleModelServices& services) {
    QStringList missing;
    QList<const Abbreviation*> waiting;
    for (qsizetype i = 0; i < job.searched.size(); ++i) {
        if (job.matches[static_cast<std::size_t>(i)] == ruleTextMissing) {
            const Abbreviation* rule = job.searched.at(i).get();
            missing.append(rule->expansionSha());
            waiting.append(rule);
        }
    }
    if (missing.isEmpty()) {
        return 0;
    }
    const std::uint64_t askedAt = RefusedExpansions::generation();
    const QHash<QString, QByteArray> fetched = services.blobsForShas(missing);
    for (const Abbreviation* rule : waiting) {
        const QString sha = rule->expansionSha();
        const auto found = fetched.constFind(sha);
        if (found != fetched.constEnd()) {
            rule->installFetchedBlobData(*found);
        } else {
            rule->noteStoredExpansionRefused(sha, askedAt);
        }
    }
    return waiting.size();
}

}  // namespace

void AbbreviationSet::filterAbbreviations(const std::optional<QString>& text) {
    filterAbbreviationsOfSets({this}, text);
}

void AbbreviationSet::filterAbbreviationsOfSets(const QList<AbbreviationSet*>& sets,
                                                const std::optional<QString>& wanted) {
    // A copy: filtering again passes a set's own filter text, which the
    // next lines clear.
    const std::optional<QString> text = wanted;
    const std::uint64_t textChangesBefore = AbbreviationSearch::textChangeCount();
    // Each set's previous result, while a narrower search may start from it.
    QHash<AbbreviationSet*, QList<AbbreviationPtr>> narrowable;
    QHash<AbbreviationSet*, QStringList> narrowableWords;
    for (AbbreviationSet* set : sets) {
        if (set->filterBase_ && set->filteredList_ &&
            set->filterBase_->listChanges == set->listChanges_ &&
            set->filterBase_->textChanges == textChangesBefore) {
            narrowable.insert(set, *set->filteredList_);
            narrowableWords.insert(set, set->filterBase_->foldedWords);
        }
        set->visibleFilter_.reset();
        set->filteredList_.reset();
        set->filterBase_.reset();
    }
    if (!text || text->isEmpty()) {
        return;
    }
    for (AbbreviationSet* set : sets) {
        set->visibleFilter_ = *text;
    }
    const RuleModelServices& services = RuleModelServices::current();
    const int recent = services.recentExpansionSearch(*text);
    if (recent > 0) {
        for (AbbreviationSet* set : sets) {
            set->filteredList_.emplace();
            set->filteredList_->reserve(5);
            for (const AbbreviationPtr& rule : set->list_) {
                if (services.isAmongMostRecentExpansions(*rule, recent)) {
                    set->filteredList_->append(rule);
                }
            }
        }
        return;
    }
    FilterTest test;
    test.phrase = text->startsWith(QLatin1Char('"'));
    if (test.phrase) {
        test.exactText = text->mid(1);
        if (test.exactText.endsWith(QLatin1Char('"'))) {
            test.exactText.chop(1);
        }
    } else {
        const QStringList words = text->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty()) {
            return;  // only spaces: every rule shown
        }
        test.foldedWords.reserve(words.size());
        for (const QString& word : words) {
            test.foldedWords.append(TextCase::folded(word, true));
        }
    }
    std::vector<FilterJob> jobs;
    jobs.reserve(static_cast<std::size_t>(sets.size()));
    qsizetype total = 0;
    for (AbbreviationSet* set : sets) {
        FilterJob job;
        job.set = set;
        const auto previous = narrowable.constFind(set);
        const bool narrows = !test.phrase && previous != narrowable.constEnd() &&
                             searchNarrows(narrowableWords.value(set), test.foldedWords);
        job.searched = narrows ? *previous : set->list_;
        job.matches.assign(static_cast<std::size_t>(job.searched.size()), ruleFails);
        total += job.searched.size();
        jobs.push_back(std::move(job));
    }
    // Before the texts are read: a text that changes meanwhile (an expansion
    // fetched below, or loaded by another reader) makes the next search
    // start from the whole list again.
    const std::uint64_t textChanges = AbbreviationSearch::textChangeCount();
    markRules(jobs, total, [&test](const Abbreviation& rule, char& mark) {
        mark = rule.awaitsStoredContent() ? ruleTextMissing : test(rule) ? ruleMatches : ruleFails;
    });
    qsizetype missing = 0;
    for (const FilterJob& job : jobs) {
        missing += fetchMissingTexts(job, services);
    }
    if (missing > 0) {
        // On this thread alone: an expansion the batch did not bring is
        // asked for rule by rule, and the store is asked from here only.
        markRules(jobs, 0, [&test](const Abbreviation& rule, char& mark) {
            if (mark == ruleTextMissing) {
                mark = test(rule) ? ruleMatches : ruleFails;
            }
        });
    }
    for (const FilterJob& job : jobs) {
        AbbreviationSet* set = job.set;
        set->filteredList_.emplace();
        set->filteredList_->reserve(static_cast<qsizetype>(
            std::count(job.matches.begin(), job.matches.end(), ruleMatches)));
        for (qsizetype i = 0; i < job.searched.size(); ++i) {
            if (job.matches[static_cast<std::size_t>(i)] == ruleMatches) {
                set->filteredList_->append(job.searched.at(i));
            }
        }
        if (!test.phrase) {
            set->filterBase_ = FilterBase{test.foldedWords, set->listChanges_, textChanges};
        }
    }
}
