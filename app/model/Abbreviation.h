#pragma once
// The rule object: one abbreviation with its expansion, its matching options,
// its identity in the core and the transient state the matcher and the set
// editor keep on it. The set owns its rules (shared, so that a command that
// handles a rule keeps it alive while the set drops it); a rule refers back
// to its set without owning it.
//
// Threads: rules are changed on the main thread (a load makes them on its
// reader threads before the main thread takes them). Other threads (the set
// editor's filter of a large set, the matcher's index build) only read.
// Everything a reader may fill in lazily (the derived options, the compiled
// pattern, the loaded expansion, the folded search texts) is published as
// an immutable value through an atomic, so a reader never sees half of it
// and two readers that fill it at once compute the same thing.
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/regex.h>

#include "foundation/scripting/QMScriptCommand.h"
#include "foundation/text/AttributedString.h"
#include "foundation/text/TextCase.h"
#include "model/ExpansionDigest.h"
#include "model/PackedUuid.h"

class AbbreviationSet;
class Abbreviation;
class RegexPatternHolder;
struct RelevancePresence;

using AbbreviationPtr = std::shared_ptr<Abbreviation>;

// A prepared search for the relevance of many rules: the words and phrases
// folded once. Built from the words the user typed.
struct RelevanceQuery {
    struct Word {
        QString word;
        QString foldedCase;            // case-folded
        QString foldedAll;             // case- and diacritic-folded
        QStringList characterFolds;    // each UTF-16 unit of the word, folded
    };
    QList<Word> words;
    QList<Word> phrases;

    static RelevanceQuery fromWordsAndPhrases(const QStringList& words, const QStringList& phrases);
    // From word entries (the word, then each of its characters) and phrases.
    static RelevanceQuery fromEntriesAndPhrases(const QList<QStringList>& entries,
                                                const QStringList& phrases);
    static QStringList entryForWord(const QString& word);

    // Which units and pairs of units each word holds (for turning down texts
    // without searching them).
    const RelevancePresence& presence(qsizetype wordIndex) const;

  private:
    std::shared_ptr<const std::vector<RelevancePresence>> presences_;
};

class Abbreviation : public QMScriptable, public std::enable_shared_from_this<Abbreviation> {
  private:
    struct Content;

  public:
    // --- Codes and constants ------------------------------------------------
    enum ExpansionType : std::uint8_t { PlainType = 0, PictureType = 1, FormattedType = 2 };
    enum CaseMeaning : std::uint8_t { CaseMatch = 0, CaseIgnore = 1, CaseApply = 2 };
    enum Status : std::uint8_t {
        StatusFine = 0,
        StatusEmpty = 1,
        StatusTab = 3,
        StatusConflict = 100,
        StatusOverlap = 200,
    };
    // Search options of the relevance: which parts are searched, and how.
    enum SearchPart : int {
        SearchAbbreviation = 1,
        SearchExpansion = 2,
        SequenceInAbbreviation = 4,
        SequenceInExpansion = 8,
    };
    // Text comparison options (the values the stored settings use).
    enum CompareOption : int {
        CaseInsensitiveSearch = 1,
        LiteralSearch = 2,
        AnchoredSearch = 8,
        DiacriticInsensitiveSearch = 128,
    };
    static const QString htmlMark;  // "<!-- HTML Expansion-->\n"
    // At most this many backspaces are sent for the markers before an expansion.
    static constexpr std::uint64_t maximumBackspaces = 1000;
    // ICU's time limit (in its steps of roughly a fifth of a millisecond) for
    // one regular-expression match on the typed text.
    static constexpr std::int32_t regexTimeLimit = 50;

    // --- Creation and copying ---------------------------------------------
    Abbreviation();
    ~Abbreviation() override;
    Abbreviation(const Abbreviation&) = delete;
    Abbreviation& operator=(const Abbreviation&) = delete;

    static AbbreviationPtr create();
    // A rule whose identity (UUID, host, time stamp) the caller takes from
    // stored data: none is made here (a random UUID costs a system call, and
    // readers of large files make rules by the hundred thousand).
    struct StoredIdentity {};
    explicit Abbreviation(StoredIdentity);
    static AbbreviationPtr createForStoredIdentity();
    // A rule with the abbreviation and the plain expansion, stored as data.
    static AbbreviationPtr abbreviationWithExpansion(const QString& abbreviation,
                                                     const QString& expansion);
    // A copy: new identity, the source's time stamp and set, no status, no
    // base time stamp, marked for saving.
    static AbbreviationPtr abbreviationWithAbbreviation(const Abbreviation& source);
    virtual AbbreviationPtr copy() const;

    // --- Identity --------------------------------------------------------------
    // The identities come back exactly as they were given (case included);
    // the usual form is kept packed and made into text when asked for.
    QString uuid() const;
    // Without making the text: a save scans every rule of its set for this.
    bool hasUuid() const;
    void setUuid(const QString& uuid);
    const QDateTime& timestamp() const { return timestamp_; }
    void setTimestamp(const QDateTime& timestamp);
    const QDateTime& baseTimestamp() const { return baseTimestamp_; }
    void setBaseTimestamp(const QDateTime& timestamp);
    QString hostUuid() const;
    void setHostUuid(const QString& uuid);
    double rank() const { return rank_; }
    void setRank(double rank);
    // "rule-" and the rule's UUID: what scripts name the rule by. It stays
    // the rule's while the rule keeps its identity, across reloads of the
    // sets, and tells nothing of the program's memory.
    QString uniqueID() const;

    AbbreviationSet* containingSet() const { return containingSet_; }
    void setContainingSetTemporarily(AbbreviationSet* set);
    void setContainingSet(AbbreviationSet* set);
    bool hasPublisherDerivedIdentityInSetOrPublishedName(const AbbreviationSet& set,
                                                         const QString& publishedName) const;
    bool hasPublisherDerivedIdentityForSetIDSetNameOrPublishedName(
        const QString& setID, const QString& setName, const QString& publishedName) const;
    bool isRegularExpression() const;

    // --- The abbreviation -----------------------------------------------------
    const QString& abbreviation() const { return abbreviation_; }
    void setAbbreviation(const QString& abbreviation);
    // The abbreviation upper-cased with TextCase::upperCased. Made when asked
    // for from an ASCII abbreviation (a copy with the letters shifted), kept
    // only for others whose upper case differs: 100,000 rules do not carry a
    // second copy of each abbreviation.
    QString upperAbbreviation() const;
    QString abbreviationDisplay() const;
    void setAbbreviationDisplay(const QString& text);
    void replacePrefixWith(const QString& oldPrefix, const QString& newPrefix);
    void replaceSuffixWith(const QString& oldSuffix, const QString& newSuffix);

    // --- Options -------------------------------------------------------------
    int expansionType() const;
    void setExpansionType(int type);
    int caseMeaning() const;
    void setCaseMeaning(int meaning);
    int manualCaseMeaning() const;
    QString caseMeaningString() const;
    void setCaseMeaningString(const QString& text);
    static int caseMeaningFromString(const QString& text);
    bool wholeWord() const;
    void setWholeWord(bool wholeWord);
    bool manualWholeWord() const;
    bool chainWithPrevious() const;
    void setChainWithPrevious(bool chain);
    bool chainWithNext() const;
    void setChainWithNext(bool chain);
    bool isStrikeThrough() const;
    void setStrikeThrough(bool strikeThrough);
    bool tempMark() const;
    void setTempMark(bool mark);
    int status() const;
    void setStatus(int status);
    // The stored status, without the deferred adjustment.
    bool isEnabled() const;

    QVariant optionForKey(const QString& key) const;
    void setOptionForKey(const QVariant& value, const QString& key);
    const QVariantMap& abbrOptions() const;
    bool hasOptions() const;
    std::optional<QString> comment() const;
    void setComment(const QString& comment);
    void setDefaultCaseMeaningIfPossible();
    void setDefaultWholeWordIfPossible();

    // --- Change marks ----------------------------------------------------------
    void setMustSave(bool mustSave);
    bool isMustSaveSet() const;
    void setMustAdjustStatus(bool adjust);
    bool mustAdjustStatus() const;
    // Derives the effective options from the manual ones when marked.
    void adjustStatus() const;

    // --- Expansion content -----------------------------------------------------
    std::optional<QString> expansion() const;
    QString expansionString() const;
    std::optional<QImage> picture() const;
    std::optional<AttributedString> formattedExpansion() const;
    bool lazyLoadBlobData() const;
    // Whether the rule names stored content that the store cannot give back
    // (a damaged database): it must never expand to nothing.
    bool storedExpansionUnreadable() const;
    // Whether the content of the rule's kind is held (nothing to fetch).
    bool hasLoadedContent() const;
    // Whether the store refused the stored expansion the rule names when it
    // was asked for it: it is not asked again until the database is
    // restored or the sets are read again (see RefusedExpansions.h).
    bool storedExpansionRefused() const;
    // Whether the store is to be asked for the content: not held, and not
    // refused already.
    bool awaitsStoredContent() const { return !hasLoadedContent() && !storedExpansionRefused(); }
    // A batch asked at `askedAt` (RefusedExpansions::generation()) brought
    // nothing for `sha`: remembered while the rule still names it and holds
    // none of its content.
    void noteStoredExpansionRefused(const QString& sha, std::uint64_t askedAt) const;
    // Takes data fetched for the rule's digest (in a batch) as its content;
    // false when the content was held already or the kind has none.
    bool installFetchedBlobData(const QByteArray& data) const;
    // Content of one kind decoded from data stored under a digest. Decoding
    // touches no rule, so any thread may do it (the preload decodes large
    // expansions beside the main thread); a rule takes it on the main thread.
    struct DecodedBlobData {
        int type = PlainType;
        QString text;  // empty for a plain text the content below holds
        QImage picture;
        AttributedString formatted;
        // The content made of the data alone, when decoded to install: a rule
        // that holds nothing yet takes it as it is, so the main thread copies
        // nothing however long the expansion.
        std::shared_ptr<const Content> content;
    };
    static DecodedBlobData decodeBlobData(int type, const QByteArray& data);
    // The same with the content made of it, for a rule to take on the main
    // thread (the preload decodes beside it); the data is let go once decoded.
    static DecodedBlobData decodeBlobDataToInstall(int type, QByteArray data);
    // The data fetched for `shas` (of the kinds `types`, from `first` on)
    // decoded to install, appended to `found` and `decoded` in their order;
    // each fetched datum is let go at its last use. Answers the bytes taken.
    static qsizetype decodeFetchedToInstall(QHash<QString, QByteArray> fetched, const QStringList& shas,
                                            const std::vector<int>& types, std::size_t first,
                                            std::vector<bool>& found, std::vector<DecodedBlobData>& decoded);
    // Takes content decoded from the data stored under `sha` while the rule
    // still names that digest with that kind and holds none of it; false
    // otherwise (it was loaded or changed meanwhile).
    bool installDecodedBlobData(const QString& sha, const DecodedBlobData& decoded) const;
    void setExpansionWithSavingBlob(const QString& text, bool save);
    void setPictureWithSavingBlob(const std::optional<QImage>& picture, bool save);
    void setFormattedExpansionWithSavingBlob(const std::optional<AttributedString>& text,
                                             bool save);
    void setFormattedExpansionDataWithSavingBlob(const std::optional<QByteArray>& data, bool save);
    std::optional<QByteArray> formattedExpansionData() const;
    // The content is the data stored under the digest, loaded when first asked
    // for (the storage bridge makes rules so); the held content is dropped.
    // Sets no mark.
    void setStoredExpansionSha(const QString& sha);
    QString expansionSha() const;
    void setExpansionSha(const QString& sha);
    const QString& expansionMimeType() const;
    void setExpansionMimeType(const QString& type);
    void changeExpansionTypeHtml(int type, bool html);
    bool isHTML() const;
    void setIsHTML(bool html);
    QSizeF pictureSize() const;
    bool pictureIsEmpty() const;
    bool isEmptyExpansion() const;
    QString expansionTextType() const;
    QString expansionForQuickSearch() const { return expansionString(); }
    std::optional<QString> dateLanguage() const;
    const QString& storedDateLanguage() const;
    void setDateLanguage(const QString& language);
    bool needsDefinedLanguage() const;
    QString shortExpansion() const;
    virtual QString expansionDescriptorNoComment() const;
    QString expansionDescriptor() const;
    QString expansionDescriptorLine() const;
    virtual void setExpansionDescriptor(const QString& text);

    // --- Matching and case adaptation --------------------------------------------
    bool matchesPattern(const QString& typed);
    static bool frenchPrefixEndsInPatternBeforeIndex(QStringView typed, qsizetype index);
    bool regExMatchesPattern(const QString& typed);
    // The compiled pattern, compiled on first use; nothing for a pattern that
    // does not compile, a set without templates, or a match that timed out.
    std::shared_ptr<const RegexPatternHolder> regularExpression() const;
    void clearRegularExpression();
    QString regularExpressionErrorMessage() const;
    // A match of the pattern ran out of time: the rule matches nothing until edited.
    bool regularExpressionTimedOut() const;
    // The literal text every match of the pattern must end with (empty when
    // unknown); the matcher tests only rules whose ending the typed text has.
    QString regularExpressionLiteralTail() const;
    std::uint64_t lengthOfMatch() const { return lengthOfMatch_; }
    void restoreLengthOfMatch(std::uint64_t length);
    QString matchedPattern() const;
    static int letterCount(QStringView text);
    bool canMatchCase() const;
    bool canApplyCaseWithAbbreviation(QStringView text) const;
    std::uint64_t backspacesBeforeExpansion() const;
    std::uint64_t lengthOfBackspaceDescription() const;
    static void translateToUppercaseOutsideMarkers(AttributedString& text);
    AttributedString expansionForPattern(const std::optional<QString>& typed) const;
    bool conflictsWith(const Abbreviation& other) const;
    bool conflictsWithConsideringCaseWholeWord(const QString& other, bool consideringCase,
                                               bool wholeWord) const;
    // Whether the rule can keep another of its set from firing: one without
    // abbreviation, with a tab or struck through never fires itself.
    bool canConflict() const;
    // Of two rules of a set that conflict, whether this is the one that can
    // never fire: the other fires while this one is typed. That is the
    // longer one, in which the other is found; of two of one length (the
    // same text), the one whose identity sorts last. Decided by the rules
    // alone, so that neither the order in which they were made nor the
    // order in which they are checked changes which one it is.
    bool yieldsInConflictTo(const Abbreviation& other) const;

    // --- Conflict map, suffix hashes, status ------------------------------------
    void updateConflictMapAndSuffixHash();
    std::uint32_t conflictMap() const { return conflictMap_; }
    std::uint64_t suffixHash() const { return suffixHash_; }
    static std::uint32_t conflictMapForString(QStringView text);
    static std::uint64_t suffix3HashOfString(QStringView text);
    static std::uint64_t suffix2HashOfString(QStringView text);
    static std::uint64_t suffix1HashOfString(QStringView text);
    int compareSuffix(const Abbreviation& other) const;
    void updateConflictStatusCheaply();
    void updateStatusWithoutOverlaps();
    void updateStatusOnly();
    bool updateConflictStatusWithoutFollowingSets();
    void updateConflictStatus();
    void updateInternalOverlappingStatus();
    void updateOverlappingStatusWithPrecedingSets(const QList<AbbreviationSet*>& sets);
    bool overlapsWithPrecedingSets() const;
    bool overlapsWithSets(const QList<AbbreviationSet*>& sets) const;
    QList<AbbreviationSet*> overlappingPreviousSets() const;
    AbbreviationPtr lastConflictingAbbreviation() const;
    // A rule of its own set that this one keeps from ever firing (this one
    // fires first while the other is typed): a conflict is shown on both of
    // its rules, not only on the one that cannot fire. None for a rule in
    // conflict itself, a regular expression, or a rule of a disabled set;
    // with `waitForIndex` false also while the set's conflict index is still
    // being built, so that drawing a row never waits for a large set.
    AbbreviationPtr abbreviationKeptFromFiring(bool waitForIndex = true) const;

    // --- Display ---------------------------------------------------------------------
    // The status icon; a usable rule that keeps another of its set from
    // firing shows the caution of an overlap.
    QImage icon() const;
    QImage optionsSymbol() const;
    QImage wholeWordImage(bool dark = false) const;
    QString optionsDescriptor() const;
    int optionsSortKey() const;
    QString attributesDescription() const;

    // --- Search relevance ------------------------------------------------------------
    bool matchesSearchStringExact(const QString& word, bool exact) const;
    bool matchesAllSearchWords(const QStringList& words) const;
    // The same test with words the caller folded once (TextCase::folded(word,
    // true)): a search over 100,000 rules folds its words once, not per rule.
    // Folds the texts a search compares now, ahead of the first search.
    void prepareSearchTexts() const;
    bool matchesAllFoldedSearchWords(const QStringList& foldedWords) const;
    bool matchesPrefix(const QString& prefix) const;
    static double relevanceOfWordInStringSearchOptions(const QString& word, const QString& text,
                                                       int options);
    static double relevanceOfCharacterSequenceInString(const QStringList& entry,
                                                       const QString& text);
    double matchRelevancePhrasesOptions(const QList<QStringList>& words,
                                        const QStringList& phrases, int options) const;
    // The same with the words folded once for many rules.
    double matchRelevance(const RelevanceQuery& query, int options) const;
    QString quickSearchKey() const;
    virtual QString quickSearchLeftColumn() const;
    virtual QString quickSearchRightColumn() const;
    // Ordering of the rule list: abbreviations (digit runs by value), then status.
    virtual int compare(const Abbreviation& other) const;
    // The word "Picture" as the user reads it.
    static const QString& localizedPictureWord();

    // --- Equality ------------------------------------------------------------------------
    bool isEqual(const Abbreviation& other) const;
    std::size_t hash() const;
    QString description() const;
    QString scriptDescription() const override;

  protected:
    // Copies the source's content and options into this new rule, as a copy does.
    void copyFrom(const Abbreviation& source);

  private:
    struct SearchTexts;
    // What few rules have, made when first needed and kept until the rule
    // goes: the many rules of a large base do not each carry these fields
    // empty. Its texts are changed on the main thread only, like the members
    // they replace; the compiled pattern is published by readers on any
    // thread, so any thread may make the part.
    struct Seldom {
        QString upperAbbreviation;  // beyond ASCII, when its upper case differs
        QString dateLanguage;
        QVariantMap options;
        // Identities, digest and type in another form than the packed one.
        QString uuid;
        QString hostUuid;
        QString expansionSha;
        QString expansionMimeType;
        // The compiled pattern of a regular-expression rule.
        std::atomic<std::shared_ptr<const RegexPatternHolder>> pattern;
    };
    const Seldom* seldom() const { return seldom_.load(std::memory_order_acquire); }
    Seldom& seldomForChange() { return seldomMade(); }
    Seldom& seldomMade() const;
    std::shared_ptr<const Content> content() const;
    std::shared_ptr<const Content> loadedContent() const;
    void publishContent(std::shared_ptr<const Content> content);
    // The folded texts; `keep` owns them when they could not be kept on the
    // rule (a change came in while they were made).
    const SearchTexts* searchTexts(std::shared_ptr<const SearchTexts>& keep) const;
    void dropSearchTexts() const;
    void contentChanged();
    void setAbbreviationDirectly(const QString& abbreviation);
    std::uint32_t flags() const { return flags_.load(std::memory_order_acquire); }
    void setFlagBits(std::uint32_t mask, std::uint32_t value);
    // The flag of a pattern whose match ran out of time (the others are
    // private to the rule's own file).
    static constexpr std::uint32_t patternTimedOutBit = 1u << 22;
    std::shared_ptr<const RegexPatternHolder> compiledPattern() const;
    bool hasExpansionSha() const;
    void setExpansionShaDirectly(const QString& sha);
    void logUpdatedStatus() const;
    // A text of the seldom part; empty when the rule has none.
    const QString& seldomText(QString Seldom::*field) const;
    // Keeps the text in the seldom part unless it was packed (then the part
    // holds none of it).
    void keepUnpacked(bool packed, QString Seldom::*field, const QString& text);
    static std::shared_ptr<const Content> contentWithData(
        const std::shared_ptr<const Content>& held, int type, const QByteArray& data);
    static std::shared_ptr<const Content> contentWithDecoded(
        const std::shared_ptr<const Content>& held, const DecodedBlobData& decoded);

    // Ordered by size: a large base holds one rule object per rule.
    AbbreviationSet* containingSet_ = nullptr;
    QString abbreviation_;
    mutable std::atomic<std::shared_ptr<const Content>> content_;
    QDateTime timestamp_;
    QDateTime baseTimestamp_;
    double rank_ = 0.0;
    std::uint64_t suffixHash_ = 0;
    mutable std::atomic<Seldom*> seldom_{nullptr};  // owned
    // Read on every rule of every quick search: a plain atomic pointer. Texts
    // that were published stay owned by the rule until it goes away, so a
    // reader never holds freed texts; a change only unpublishes them.
    mutable std::atomic<const SearchTexts*> searchTexts_{nullptr};
    mutable std::unique_ptr<std::vector<std::shared_ptr<const SearchTexts>>> keptSearchTexts_;
    std::uint32_t conflictMap_ = 0;
    // status 0-7, type 8-9, case 10-11, manual case 12-13, whole word 14,
    // manual whole word 15, adjust 16, must save 17, chain previous 18,
    // chain next 19, strike through 20, temporary mark 21, the pattern's
    // match timed out 22.
    mutable std::atomic<std::uint32_t> flags_{0};
    mutable std::atomic<std::uint32_t> searchTextsGeneration_{0};
    // Lengths in UTF-16 units of typed text and of an expansion: far below
    // the limit of 32 bits, and held at it beyond.
    std::uint32_t lengthOfMatch_ = 0;
    mutable std::atomic<std::uint32_t> lengthOfBackspaceDescription_{0};
    PackedUuid uuid_;
    PackedUuid hostUuid_;
    ExpansionDigest expansionSha_;
    // One of the usual types by its number, or another kept in the seldom part.
    std::uint8_t expansionMimeType_ = 0;
};

// A compiled pattern of a regular-expression rule, shared by every thread
// that matches with it (each match makes its own matcher).
class RegexPatternHolder {
  public:
    RegexPatternHolder(std::unique_ptr<icu::RegexPattern> pattern, QString literalTail,
                       bool caseInsensitive);
    ~RegexPatternHolder();
    // Nothing for the pattern that did not compile.
    const icu::RegexPattern* pattern() const { return pattern_.get(); }
    const QString& literalTail() const { return literalTail_; }
    bool caseInsensitive() const { return caseInsensitive_; }

  private:
    std::unique_ptr<icu::RegexPattern> pattern_;
    QString literalTail_;
    bool caseInsensitive_;
};
