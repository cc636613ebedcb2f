#pragma once
// What quick search finds and in which order: rules of the searchable sets
// ranked by the matcher and by the user's recent choices, rows of a
// calculation typed into the field, the most recently expanded rules when
// asked for ("last 3"), and characters of an outside character palette.
//
// A search runs in slices of a few milliseconds on the main thread: between
// slices the event loop runs, so typing never stalls, and a search that a
// newer request made stale stops at the next check (every 16 rules and
// between slices).
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/QuickSearchMatch.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quicksearch {

class QuickSearchRecents;

// A row made for one search: the result of a calculation in one format
// (its label the abbreviation, the formatted result the expansion), or a
// character of the palette.
class GeneratedRule : public Abbreviation {
public:
    enum class Kind { Calculation, PaletteCharacter };
    Kind kind = Kind::Calculation;
    int rowIndex = 0;                       // the table's order among calculation rows
    QMap<QString, double> assignments;      // the calculation's assigned variables
    char32_t character = 0;                 // a palette character's code point

    // A palette row shows its character on the left and its name on the
    // right; the assignment row of a calculation shows its assignments.
    QString quickSearchLeftColumn() const override;
    QString quickSearchRightColumn() const override;
    bool isCalculation() const { return kind == Kind::Calculation; }
    bool isPaletteCharacter() const { return kind == Kind::PaletteCharacter; }
};

// The outside character palette; on Linux none runs unless a backend says so.
class CharacterPalette {
public:
    virtual ~CharacterPalette() = default;
    virtual bool isRunning() const { return false; }
    virtual QString version() const { return {}; }
    // One line per character: the character, its code point in decimal and
    // its name, separated by TAB.
    virtual QString matchingCharacters(const QString &, bool withCJK) const {
        Q_UNUSED(withCJK);
        return {};
    }
};

struct SearchSettings {
    QString palettePrefix;              // GlyphixQuickSearchPrefix
    bool paletteWithCJK = false;
    bool fuzzyAbbreviation = false;
    bool fuzzyExpansion = false;
    bool decimalComma = false;
    QString suggestionPattern;          // non-empty: suggestion mode
    static SearchSettings fromDefaults();
};

struct SearchSources {
    // Sets active for the front application with a quick-search mask, in list order.
    std::function<QList<AbbreviationSetPtr>()> searchableSets;
    // Every set of the list (asked for recent expansions).
    std::function<QList<AbbreviationSetPtr>()> allSets;
    // The rule's position among the n most recently expanded rules; -1 when not among them.
    std::function<qsizetype(const Abbreviation &, qsizetype n)> indexInMostRecent;
    std::function<QVariantMap()> calculatorVariables;
    double previousCalculationResult = 0;
    std::shared_ptr<CharacterPalette> palette;
};

struct SearchResults {
    QList<QuickSearchMatch> matches;
    std::vector<AbbreviationPtr> generated;       // kept alive with the results
    std::optional<double> calculationResult;
    bool decimalComma = false;
    int paletteMatches = 0;
};

// One search over one text; `step` does a slice, `finished` tells the end.
class SearchJob {
public:
    SearchJob(QString text, SearchSources sources, SearchSettings settings, const QuickSearchRecents *recents);
    ~SearchJob();

    // Works until the slice's time is used up; true when the search is complete.
    // `stale` is asked every 16 rules and at the end: true abandons the search.
    bool step(std::chrono::milliseconds slice, const std::function<bool()> &stale);
    bool abandoned() const { return abandoned_; }
    SearchResults takeResults();

private:
    void prepare();
    void addCalculationRows();
    void searchPalette();
    void finish();

    struct State;
    std::unique_ptr<State> state_;
    bool abandoned_ = false;
    bool finished_ = false;
};

// Searches the whole text at once (tests, benchmarks).
SearchResults searchAll(const QString &text, const SearchSources &sources, const SearchSettings &settings,
                        const QuickSearchRecents *recents);

// Character numbers for palette searches: "#65" and "65" read 65, "0x41" and
// "x41" read 0x41; anything else reads 0.
qint64 decimalNumberForString(const QString &text);
qint64 hexNumberForString(const QString &text);

// The rows of a calculation in the table's order (label, text); none when the
// text is no complete calculation.
struct CalculationRow {
    QString label;
    QString text;
};
struct Calculation {
    double result = 0;
    bool decimalComma = false;
    QMap<QString, double> assignments;
    std::vector<CalculationRow> rows;
};
std::optional<Calculation> calculationRows(const QString &text, const QVariantMap &variables,
                                           double previousResult, bool decimalCommaSetting);

} // namespace quicksearch
