// How well a rule matches the words of a search: the filter's yes-or-no test
// and the quick search's relevance, over case- and diacritic-folded forms of
// the rule's texts that are made once per change of the rule.
#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <mutex>

#include "foundation/text/StringExtensions.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSearch.h"
#include "model/StoredRuleLoad.h"

// Which units and which pairs of adjacent units a folded text holds, as bit
// sets: a word can only occur in a text that holds all of its units and
// pairs. Most rules hold neither, and the test needs no look at the texts.
struct RelevancePresence {
    std::uint64_t units = 0;
    std::array<std::uint64_t, 4> pairs{};
    std::uint64_t sequenceUnits = 0;  // of a word: the units of its characters one by one

    static RelevancePresence of(QStringView folded) {
        RelevancePresence presence;
        for (qsizetype i = 0; i < folded.size(); ++i) {
            const char16_t unit = folded[i].unicode();
            presence.units |= 1ull << (unit % 64);
            if (i > 0) {
                const unsigned pair = (folded[i - 1].unicode() * 31u + unit) % 256u;
                presence.pairs[pair / 64] |= 1ull << (pair % 64);
            }
        }
        return presence;
    }
    bool mayHold(const RelevancePresence& word) const {
        if ((word.units & units) != word.units) {
            return false;
        }
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if ((word.pairs[i] & pairs[i]) != word.pairs[i]) {
                return false;
            }
        }
        return true;
    }
    // Only the units: for characters searched one by one.
    bool mayHoldUnits(const RelevancePresence& word) const {
        return (word.sequenceUnits & units) == word.sequenceUnits;
    }
};

struct Abbreviation::SearchTexts {
    RelevancePresence abbreviationPresence;
    RelevancePresence expansionPresence;
    RelevancePresence commentPresence;
    std::uint32_t generation = 0;
    QString abbreviation;
    QString expansion;
    std::optional<QString> comment;
    bool isPicture = false;
    TextCase::MappedText foldedAbbreviation;
    TextCase::MappedText foldedExpansion;
    TextCase::MappedText foldedComment;
};

namespace {

using TextCase::MappedText;

struct Folded {
    const MappedText& folded;
    const QString& original;
};

// The first occurrence of a folded word in a folded text from a position:
// the first unit found with Qt's vectorised search, the rest compared. Most
// rules hold no occurrence at all, so this is the loop the relevance of a
// whole list spends its time in.
qsizetype findFolded(QStringView haystack, QStringView needle, qsizetype from = 0) {
    if (needle.isEmpty()) {
        return -1;
    }
    const QChar first = needle.front();
    const QStringView rest = needle.mid(1);
    const qsizetype last = haystack.size() - needle.size();
    for (qsizetype at = haystack.indexOf(first, from); at >= 0 && at <= last;
         at = haystack.indexOf(first, at + 1)) {
        if (haystack.mid(at + 1, rest.size()) == rest) {
            return at;
        }
    }
    return -1;
}

// The relevance of the first occurrence of a folded word in a folded text.
double wordRelevance(const QString& foldedWord, const Folded& text, bool anchored = false) {
    const qsizetype total = text.original.size();
    if (total == 0 || foldedWord.isEmpty()) {
        return 0.0;
    }
    const qsizetype found = anchored ? (text.folded.text.startsWith(foldedWord) ? 0 : -1)
                                     : findFolded(text.folded.text, foldedWord);
    if (found < 0) {
        return 0.0;
    }
    const qsizetype location = text.folded.sourceStart(found);
    const qsizetype end = text.folded.sourceEnd(found + foldedWord.size(), total);
    const double n = static_cast<double>(end - location);
    double r = n / static_cast<double>(total) + 1.0 / (1.0 + 0.2 * static_cast<double>(location)) + n;
    if (location == 0) {
        r += 0.5;
    } else if (!TextCase::isAlphanumeric(text.original[location - 1].unicode())) {
        r += 0.3;
    }
    if (end >= total || !TextCase::isAlphanumeric(text.original[end].unicode())) {
        r += 0.2;
    }
    return r;
}

// The relevance of a word's characters found in order.
double sequenceRelevance(const QStringList& characterFolds, const Folded& text) {
    const qsizetype total = text.original.size();
    if (characterFolds.isEmpty() || total == 0) {
        return 0.0;
    }
    const std::vector<std::int32_t>& origin = text.folded.origin;
    double r = 0.0;
    qsizetype start = 0;
    for (const QString& character : characterFolds) {
        if (character.isEmpty()) {
            continue;  // a mark that folding removed
        }
        if (start >= total) {
            return 0.0;  // the text is used up before the last character
        }
        const auto from = static_cast<qsizetype>(
            std::lower_bound(origin.begin(), origin.end(), static_cast<std::int32_t>(start)) -
            origin.begin());
        const qsizetype found = findFolded(text.folded.text, character, from);
        if (found < 0) {
            return 0.0;
        }
        const qsizetype location = text.folded.sourceStart(found);
        r += 1.0 / static_cast<double>(location - start + 4);
        if (location == 0) {
            r += 0.5;
        } else if (TextCase::isAlphanumeric(text.original[location].unicode()) &&
                   !TextCase::isAlphanumeric(text.original[location - 1].unicode())) {
            r += 0.3;
        }
        start = text.folded.sourceEnd(found + character.size(), total);
    }
    return r;
}

RelevanceQuery::Word makeWord(const QString& word, const QStringList& characters) {
    RelevanceQuery::Word made;
    made.word = word;
    made.foldedCase = TextCase::folded(word, false);
    made.foldedAll = TextCase::folded(word, true);
    for (const QString& character : characters) {
        made.characterFolds.append(TextCase::folded(character, true));
    }
    return made;
}

// A stable 31-bit hash (FNV-1a over the UTF-16 units): it is stored among the
// quick search's recent selections, so it must not change between launches.
std::uint32_t stableHash31(const QString& text) {
    std::uint32_t hash = 2166136261u;
    for (const QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash & 0x7FFFFFFFu;
}

}  // namespace

QStringList RelevanceQuery::entryForWord(const QString& word) {
    QStringList entry{word};
    for (const QChar c : word) {
        entry.append(QString(c));
    }
    return entry;
}

RelevanceQuery RelevanceQuery::fromWordsAndPhrases(const QStringList& words,
                                                   const QStringList& phrases) {
    QList<QStringList> entries;
    for (const QString& word : words) {
        entries.append(entryForWord(word));
    }
    return fromEntriesAndPhrases(entries, phrases);
}

const RelevancePresence& RelevanceQuery::presence(qsizetype index) const {
    static const RelevancePresence nothingKnown;  // turns down nothing
    if (!presences_ || index < 0 || static_cast<std::size_t>(index) >= presences_->size()) {
        return nothingKnown;
    }
    return (*presences_)[static_cast<std::size_t>(index)];
}

RelevanceQuery RelevanceQuery::fromEntriesAndPhrases(const QList<QStringList>& entries,
                                                     const QStringList& phrases) {
    RelevanceQuery query;
    for (const QStringList& entry : entries) {
        if (entry.isEmpty()) {
            continue;
        }
        query.words.append(makeWord(entry.first(), entry.mid(1)));
    }
    for (const QString& phrase : phrases) {
        query.phrases.append(makeWord(phrase, {}));
    }
    auto presences = std::make_shared<std::vector<RelevancePresence>>();
    for (const Word& word : query.words) {
        RelevancePresence presence = RelevancePresence::of(word.foldedAll);
        for (const QString& character : word.characterFolds) {
            presence.sequenceUnits |= RelevancePresence::of(character).units;
        }
        presences->push_back(presence);
    }
    query.presences_ = std::move(presences);
    return query;
}

namespace {
// Guards the publishing and unpublishing of folded texts (rare: once per
// change of a rule), never their reading.
std::mutex& searchTextsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::atomic<std::uint64_t>& searchTextChanges() {
    static std::atomic<std::uint64_t> changes{0};
    return changes;
}
}  // namespace

std::uint64_t AbbreviationSearch::textChangeCount() {
    return searchTextChanges().load(std::memory_order_acquire);
}

void Abbreviation::dropSearchTexts() const {
    if (StoredRuleLoad::isLoading(*this)) {
        return;  // being made: no texts were folded, and nobody reads the rule yet
    }
    std::lock_guard lock(searchTextsMutex());
    searchTextsGeneration_.fetch_add(1);
    searchTexts_.store(nullptr, std::memory_order_release);
    // After the texts are dropped: whoever reads the new count finds no
    // texts older than the change.
    searchTextChanges().fetch_add(1, std::memory_order_acq_rel);
}

const Abbreviation::SearchTexts* Abbreviation::searchTexts(
    std::shared_ptr<const SearchTexts>& keep) const {
    if (const SearchTexts* held = searchTexts_.load(std::memory_order_acquire)) {
        return held;
    }
    auto built = std::make_shared<SearchTexts>();
    built->generation = searchTextsGeneration_.load();
    built->abbreviation = abbreviation_;
    built->expansion = expansionForQuickSearch();
    built->isPicture = expansionType() == PictureType;
    if (hasOptions()) {
        built->comment = comment();
    }
    built->foldedAbbreviation = TextCase::foldedForSearch(built->abbreviation, true);
    built->foldedExpansion = TextCase::foldedForSearch(built->expansion, true);
    if (built->comment) {
        built->foldedComment = TextCase::foldedForSearch(*built->comment, true);
    }
    built->abbreviationPresence = RelevancePresence::of(built->foldedAbbreviation.text);
    built->expansionPresence = RelevancePresence::of(built->foldedExpansion.text);
    built->commentPresence = RelevancePresence::of(built->foldedComment.text);
    std::lock_guard lock(searchTextsMutex());
    if (const SearchTexts* other = searchTexts_.load(std::memory_order_acquire)) {
        return other;  // another reader was quicker; its texts are the same
    }
    if (built->generation != searchTextsGeneration_.load()) {
        keep = built;  // a change came in meanwhile: used once, not kept
        return built.get();
    }
    if (!keptSearchTexts_) {
        keptSearchTexts_ = std::make_unique<std::vector<std::shared_ptr<const SearchTexts>>>();
    }
    keptSearchTexts_->push_back(built);
    searchTexts_.store(built.get(), std::memory_order_release);
    return built.get();
}

const QString& Abbreviation::localizedPictureWord() {
    static const QString word = QCoreApplication::translate("Abbreviation", "Picture");
    return word;
}

namespace {
const MappedText& foldedPictureWord() {
    static const MappedText folded = TextCase::foldedForSearch(Abbreviation::localizedPictureWord(), true);
    return folded;
}
}  // namespace

bool Abbreviation::matchesSearchStringExact(const QString& word, bool exact) const {
    std::shared_ptr<const SearchTexts> keep;
    const SearchTexts* texts = searchTexts(keep);
    const auto contains = [&](const QString& original, const MappedText& foldedAll) {
        if (exact) {
            return original.contains(word, Qt::CaseInsensitive);
        }
        return foldedAll.text.contains(TextCase::folded(word, true));
    };
    if (contains(texts->abbreviation, texts->foldedAbbreviation)) {
        return true;
    }
    if (texts->isPicture) {
        if (contains(localizedPictureWord(), foldedPictureWord())) {
            return true;
        }
    } else if (contains(texts->expansion, texts->foldedExpansion)) {
        return true;
    }
    return texts->comment && contains(*texts->comment, texts->foldedComment);
}

bool Abbreviation::matchesAllSearchWords(const QStringList& words) const {
    return std::all_of(words.begin(), words.end(),
                       [this](const QString& word) { return matchesSearchStringExact(word, false); });
}

void Abbreviation::prepareSearchTexts() const {
    std::shared_ptr<const SearchTexts> keep;
    searchTexts(keep);
}

bool Abbreviation::matchesAllFoldedSearchWords(const QStringList& foldedWords) const {
    std::shared_ptr<const SearchTexts> keep;
    const SearchTexts* texts = searchTexts(keep);
    return std::all_of(foldedWords.begin(), foldedWords.end(), [texts](const QString& folded) {
        // The presence sets turn down most texts without reading them: the
        // filter of a large set tests every rule.
        const RelevancePresence word = RelevancePresence::of(folded);
        if (texts->abbreviationPresence.mayHold(word) &&
            texts->foldedAbbreviation.text.contains(folded)) {
            return true;
        }
        if (texts->isPicture ? foldedPictureWord().text.contains(folded)
                             : texts->expansionPresence.mayHold(word) &&
                                   texts->foldedExpansion.text.contains(folded)) {
            return true;
        }
        return texts->comment && texts->commentPresence.mayHold(word) &&
               texts->foldedComment.text.contains(folded);
    });
}

bool Abbreviation::matchesPrefix(const QString& prefix) const {
    std::shared_ptr<const SearchTexts> keep;
    return searchTexts(keep)->foldedAbbreviation.text.startsWith(TextCase::folded(prefix, true));
}

double Abbreviation::relevanceOfWordInStringSearchOptions(const QString& word, const QString& text,
                                                          int options) {
    const bool diacritics = (options & DiacriticInsensitiveSearch) != 0;
    const bool anchored = (options & AnchoredSearch) != 0;
    if ((options & CaseInsensitiveSearch) == 0) {
        // A case-sensitive search: the texts themselves, one unit for one.
        MappedText exact{text, {}};
        exact.origin.resize(static_cast<std::size_t>(text.size()));
        for (qsizetype i = 0; i < text.size(); ++i) {
            exact.origin[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i);
        }
        return wordRelevance(word, Folded{exact, text}, anchored);
    }
    const MappedText folded = TextCase::foldedForSearch(text, diacritics);
    return wordRelevance(TextCase::folded(word, diacritics), Folded{folded, text}, anchored);
}

double Abbreviation::relevanceOfCharacterSequenceInString(const QStringList& entry,
                                                          const QString& text) {
    if (entry.size() < 2 || text.isEmpty()) {
        return 0.0;
    }
    QStringList characterFolds;
    for (qsizetype i = 1; i < entry.size(); ++i) {
        characterFolds.append(TextCase::folded(entry[i], true));
    }
    const MappedText folded = TextCase::foldedForSearch(text, true);
    return sequenceRelevance(characterFolds, Folded{folded, text});
}

double Abbreviation::matchRelevancePhrasesOptions(const QList<QStringList>& words,
                                                  const QStringList& phrases, int options) const {
    return matchRelevance(RelevanceQuery::fromEntriesAndPhrases(words, phrases), options);
}

double Abbreviation::matchRelevance(const RelevanceQuery& query, int options) const {
    std::shared_ptr<const SearchTexts> keep;
    const SearchTexts* texts = searchTexts(keep);
    const bool inAbbreviation = (options & SearchAbbreviation) != 0;
    const bool inExpansion = (options & SearchExpansion) != 0;
    static const QString none;
    static const MappedText noneFolded;
    const Folded abbreviation{texts->foldedAbbreviation, texts->abbreviation};
    const Folded expansion = inExpansion ? Folded{texts->foldedExpansion, texts->expansion}
                                         : Folded{noneFolded, none};
    const bool hasComment = texts->comment.has_value();
    const Folded comment = hasComment ? Folded{texts->foldedComment, *texts->comment}
                                      : Folded{noneFolded, none};
    double totalAbbreviation = 0.0;
    double totalExpansion = 0.0;

    if (!query.phrases.isEmpty()) {
        // Phrases are searched case-insensitively but with their diacritics.
        const MappedText abbreviationCase = TextCase::foldedForSearch(abbreviation.original, false);
        const MappedText expansionCase = TextCase::foldedForSearch(expansion.original, false);
        const MappedText commentCase = TextCase::foldedForSearch(comment.original, false);
        for (const RelevanceQuery::Word& phrase : query.phrases) {
            const double a = inAbbreviation
                                 ? wordRelevance(phrase.foldedCase,
                                                 Folded{abbreviationCase, abbreviation.original})
                                 : 0.0;
            double x = 0.0;
            if (inExpansion) {
                x = wordRelevance(phrase.foldedCase, Folded{expansionCase, expansion.original});
                if (hasComment) {
                    x += wordRelevance(phrase.foldedCase, Folded{commentCase, comment.original});
                }
            }
            if (a + x == 0.0) {
                return 0.0;
            }
            totalAbbreviation += a;
            totalExpansion += x;
        }
    }

    const bool abbreviationBySequence = (options & SequenceInAbbreviation) != 0;
    const bool expansionBySequence = (options & SequenceInExpansion) != 0;
    const Folded picture{foldedPictureWord(), localizedPictureWord()};
    for (qsizetype w = 0; w < query.words.size(); ++w) {
        const RelevanceQuery::Word& word = query.words[w];
        if (word.word.isEmpty()) {
            continue;
        }
        const RelevancePresence& wordPresence = query.presence(w);
        // The presence sets turn down most texts before any search.
        const auto relevanceIn = [&](const Folded& text, const RelevancePresence* held, bool bySequence) {
            if (held != nullptr && !(bySequence ? held->mayHoldUnits(wordPresence)
                                                : held->mayHold(wordPresence))) {
                return 0.0;
            }
            return bySequence ? sequenceRelevance(word.characterFolds, text)
                              : wordRelevance(word.foldedAll, text);
        };
        double a = 0.0;
        if (inAbbreviation) {
            a = relevanceIn(abbreviation, &texts->abbreviationPresence, abbreviationBySequence);
        }
        double x = 0.0;
        if (inExpansion) {
            x = relevanceIn(expansion, &texts->expansionPresence, expansionBySequence);
            if (texts->isPicture) {
                x += relevanceIn(picture, nullptr, expansionBySequence);
            }
            if (hasComment) {
                x += relevanceIn(comment, &texts->commentPresence, expansionBySequence);
            }
        }
        if (a + x == 0.0) {
            return 0.0;
        }
        if (texts->abbreviation.isEmpty()) {
            a += 1.0;  // rules without abbreviation are found only here: not put behind
        }
        totalAbbreviation += a;
        totalExpansion += x;
    }
    return totalAbbreviation + totalExpansion;
}

QString Abbreviation::quickSearchKey() const {
    if (!abbreviation_.isEmpty()) {
        return abbreviation_;
    }
    return QStringLiteral("#-%1").arg(stableHash31(expansionString()));
}

QString Abbreviation::quickSearchLeftColumn() const {
    return abbreviationDisplay();
}

QString Abbreviation::quickSearchRightColumn() const {
    return expansionDescriptor();
}

int Abbreviation::compare(const Abbreviation& other) const {
    const int byText = StringExtensions::caseInsensitiveNumericCompare(abbreviation_, other.abbreviation_);
    if (byText != 0) {
        return byText < 0 ? -1 : 1;
    }
    const int mine = status();
    const int theirs = other.status();
    return mine == theirs ? 0 : (mine < theirs ? -1 : 1);
}
