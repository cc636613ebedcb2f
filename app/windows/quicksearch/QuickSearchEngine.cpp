#include "windows/quicksearch/QuickSearchEngine.h"

#include "expansion/ExpansionCalculatorService.h"
#include "expansion/LWExpression.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/system/LWUtilities.h"
#include "model/RecentExpansionSearch.h"
#include "windows/quicksearch/QuickSearchRecents.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace quicksearch {

namespace {

constexpr QChar kRecentMarker(0x25CF);
constexpr int kCheckEvery = 16;

QString label(const char *text) { return QCoreApplication::translate("QuickSearchController", text); }

QString formatted(const char *format, double value) { return QString::asprintf(format, value); }

bool isLetterOrDigit(QChar c) { return c.isLetterOrNumber(); }

std::shared_ptr<GeneratedRule> makeGenerated(const QString &abbreviation, const QString &expansion) {
    auto rule = std::make_shared<GeneratedRule>();
    rule->setAbbreviation(abbreviation);
    rule->setExpansionWithSavingBlob(expansion, false);
    return rule;
}

} // namespace

QString GeneratedRule::quickSearchLeftColumn() const {
    return kind == Kind::PaletteCharacter ? expansionString() : abbreviation();
}

QString GeneratedRule::quickSearchRightColumn() const {
    if (kind == Kind::PaletteCharacter)
        return abbreviation();
    if (expansionString().isEmpty() && !assignments.isEmpty()) {
        QStringList shown;
        for (auto it = assignments.begin(); it != assignments.end(); ++it)
            shown << QStringLiteral("%1 = %2").arg(it.key(), QString::asprintf("%1.13g", it.value()));
        return shown.join(QStringLiteral(", "));
    }
    return expansionString();
}

SearchSettings SearchSettings::fromDefaults() {
    LWDefaults &defaults = LWDefaults::userDefaults();
    SearchSettings settings;
    settings.palettePrefix = defaults.stringForKey(QStringLiteral("GlyphixQuickSearchPrefix"));
    settings.paletteWithCJK = defaults.boolForKey(QStringLiteral("glyphixPreviewWithCJK"));
    settings.fuzzyAbbreviation = defaults.boolForKey(QStringLiteral("fuzzyAbbreviationSearch"));
    settings.fuzzyExpansion = defaults.boolForKey(QStringLiteral("fuzzyExpansionSearch"));
    settings.decimalComma = defaults.boolForKey(QStringLiteral("decimalComma"));
    return settings;
}

std::optional<Calculation> calculationRows(const QString &text, const QVariantMap &variables, double previousResult,
                                           bool decimalCommaSetting) {
    std::unique_ptr<LWExpression> expression = LWExpression::expressionWithSource(text);
    if (!expression)
        return std::nullopt;
    expression->setVariables(variables);
    expression->setPreviousResult(previousResult);
    const double x = expression->result();
    if (expression->error() || std::isnan(x) || !expression->remainingString().isEmpty())
        return std::nullopt;
    Calculation calculation;
    calculation.result = x;
    calculation.assignments = expression->assignedVariables();
    calculation.decimalComma =
        LWExpressionCalculator::usesDecimalComma(text, expression->usedDecimalSeparator(), decimalCommaSetting);
    auto add = [&](const QString &rowLabel, QString rowText) {
        if (calculation.decimalComma)
            rowText.replace(QLatin1Char('.'), QLatin1Char(','));
        calculation.rows.push_back({rowLabel, rowText});
    };
    add(label("General"), expression->resultString());
    add(label("Integer"), formatted("%1.0f", x));
    add(label("Fixed") + QStringLiteral("(2)"), formatted("%1.2f", x));
    add(label("Fixed") + QStringLiteral("(3)"), formatted("%1.3f", x));
    add(label("Fixed") + QStringLiteral("(6)"), formatted("%1.6f", x));
    add(label("Scientific") + QStringLiteral("(3)"), formatted("%1.3e", x));
    add(label("Scientific") + QStringLiteral("(6)"), formatted("%1.6e", x));
    for (const auto &[rowLabel, rowText] :
         {std::pair{label("Hexadecimal"), expression->hexResultString()},
          std::pair{label("Binary"), expression->binaryResultString()},
          std::pair{label("Roman"), expression->romanResultString()}}) {
        if (!rowText.isEmpty())
            add(rowLabel, rowText);
    }
    if (!calculation.assignments.isEmpty())
        add(label("Assign"), QString());
    return calculation;
}

qint64 decimalNumberForString(const QString &text) {
    if (text == QLatin1String("#"))
        return 35;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('#') && value == 0)
            continue;
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        value = value * 10 + (c.unicode() - '0');
        if (value > 0x10FFFF * 10LL)
            return 0;
    }
    return value;
}

qint64 hexNumberForString(const QString &text) {
    qint64 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        else if ((u == 'x' || u == 'X') && value == 0)
            continue;
        if (digit < 0)
            return 0;
        value = value * 16 + digit;
        if (value > 0x10FFFF * 16LL)
            return 0;
    }
    return value;
}

namespace {

// Appends the abbreviation's sort key: a flat array that compares, element by
// element, exactly as Abbreviation::compare compares the texts (case folded,
// runs of ASCII digits by value). A digit run becomes '0', the run's length
// without leading zeros, then those digits: no other character is an ASCII
// digit, so the '0' meets another character as any digit would, and runs
// meet runs length first, then digit by digit.
void appendOrderKey(const QString &text, std::vector<char32_t> &keys) {
    const qsizetype size = text.size();
    const QChar *chars = text.constData();
    const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    for (qsizetype i = 0; i < size;) {
        if (!digit(chars[i])) {
            keys.push_back(chars[i].toCaseFolded().unicode());
            ++i;
            continue;
        }
        while (i < size && chars[i] == QLatin1Char('0'))
            ++i;
        qsizetype end = i;
        while (end < size && digit(chars[end]))
            ++end;
        keys.push_back(U'0');
        keys.push_back(char32_t(end - i));
        for (; i < end; ++i)
            keys.push_back(chars[i].unicode());
    }
}

// One row to sort: what the order needs of a match, gathered when the match
// is found (its rule is then at hand in the cache; gathered at the end, the
// rows cost more than the sort) so that a comparison reads neither the rule
// nor its text. Small, as the sort moves rows.
struct OrderRow {
    double relevance = 0;
    const GeneratedRule *generated = nullptr;   // calculation and palette rows
    std::uint32_t keyStart = 0;
    std::uint32_t keyLength = 0;
    int status = 0;
    std::uint32_t index = 0;
};

} // namespace

struct SearchJob::State {
    QString text;
    SearchSources sources;
    SearchSettings settings;
    const QuickSearchRecents *recents = nullptr;
    SearchResults results;
    std::vector<char32_t> orderKeys;        // the matches' order keys, end to end
    std::vector<OrderRow> orderRows;        // one per match, in the order found

    bool prepared = false;
    bool empty = false;
    bool paletteSearch = false;
    QString bestKey;
    bool recentMode = false;
    bool ignoreKeywords = false;
    bool fuzzyAbbreviation = false;
    bool fuzzyExpansion = false;
    qint64 recentCount = 0;
    QStringList words;
    QStringList phrases;
    QStringList keywords;
    QString suggestionWord;
    RelevanceQuery query;
    bool hasTerms = true;
    bool noTerms = true;
    bool filterSets = true;

    QList<AbbreviationSetPtr> sets;
    qsizetype setIndex = 0;
    qsizetype ruleIndex = 0;
    QList<AbbreviationPtr> currentRules;
    int options = 0;
    bool setEntered = false;
    bool rulesDone = false;

    // Every match goes through here, so that its place in the order is
    // gathered with it.
    void addMatch(AbbreviationPtr rule, double relevance, const GeneratedRule *generated = nullptr) {
        OrderRow row;
        row.relevance = relevance;
        row.generated = generated;
        row.keyStart = std::uint32_t(orderKeys.size());
        appendOrderKey(rule->abbreviation(), orderKeys);
        row.keyLength = std::uint32_t(orderKeys.size() - row.keyStart);
        row.status = rule->status();
        row.index = std::uint32_t(results.matches.size());
        orderRows.push_back(row);
        results.matches.append(QuickSearchMatch(std::move(rule), relevance));
    }

    double recentValue(const Abbreviation &rule) const {
        return recents ? recents->recentValue(rule, bestKey) : 0;
    }
};

SearchJob::SearchJob(QString text, SearchSources sources, SearchSettings settings, const QuickSearchRecents *recents)
    : state_(std::make_unique<State>()) {
    state_->text = std::move(text);
    state_->sources = std::move(sources);
    state_->settings = std::move(settings);
    state_->recents = recents;
}

SearchJob::~SearchJob() = default;

void SearchJob::prepare() {
    State &s = *state_;
    s.prepared = true;
    QString t = s.text;
    QString prefix = s.settings.palettePrefix;
    if (!prefix.isEmpty() && isLetterOrDigit(prefix.back()))
        prefix += QLatin1Char(' ');
    const CharacterPalette *palette = s.sources.palette.get();
    if (!prefix.isEmpty() && t.startsWith(prefix) && palette && palette->isRunning() &&
        LWUtilities::compareVersionWithVersion(palette->version(), QStringLiteral("8.2b1")) >= 0) {
        s.paletteSearch = true;
        t = t.mid(prefix.size()).trimmed();
    }
    if (t.isEmpty()) {
        s.empty = true;
        return;
    }
    s.bestKey = s.recents ? s.recents->bestKeyForSearch(t) : QString();
    if (!s.paletteSearch)
        addCalculationRows();

    const bool suggestion = !s.settings.suggestionPattern.isEmpty();
    s.fuzzyAbbreviation = s.settings.fuzzyAbbreviation;
    s.fuzzyExpansion = s.settings.fuzzyExpansion;
    if (t.startsWith(QLatin1Char(' ')) || t.startsWith(kRecentMarker)) {
        t.remove(0, 1);
        s.recentMode = true;
    }
    if (t.startsWith(QLatin1String("**"))) {
        t.remove(0, 2);
        s.ignoreKeywords = true;
    }
    t = t.toLower();
    const RecentExpansionSearch::Request request = RecentExpansionSearch::parse(t);
    s.recentCount = request.count;
    if (s.recentCount > 0)
        t = request.remaining;
    if (!s.paletteSearch) {
        qsizetype h = t.indexOf(QLatin1Char('"'));
        while (h >= 0) {
            const qsizetype j = t.indexOf(QLatin1Char('"'), h + 1);
            if (j >= 0) {
                s.phrases.append(t.mid(h + 1, j - h - 1));
                t = t.left(h) + QLatin1Char(' ') + t.mid(j + 1);
            } else {
                s.phrases.append(t.mid(h + 1));
                t = t.left(h);
            }
            h = t.indexOf(QLatin1Char('"'));
        }
        s.phrases.removeAll(QString());
    }
    s.words = t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (suggestion && !s.words.isEmpty())
        s.suggestionWord = s.words.first();
    const auto takeToken = [&s](std::initializer_list<QString> tokens) {
        bool found = false;
        for (const QString &token : tokens)
            found = s.words.removeAll(token) > 0 || found;
        return found;
    };
    if (takeToken({QStringLiteral("**")}))
        s.ignoreKeywords = true;
    if (takeToken({QStringLiteral("!!")}))
        s.fuzzyAbbreviation = s.fuzzyExpansion = false;
    if (takeToken({QStringLiteral("\u00BF\u00BF"), QStringLiteral("~ae"), QStringLiteral("~ea")}))
        s.fuzzyAbbreviation = s.fuzzyExpansion = true;
    if (takeToken({QStringLiteral("~a")}))
        s.fuzzyAbbreviation = true;
    if (takeToken({QStringLiteral("~e")}))
        s.fuzzyExpansion = true;

    const QList<AbbreviationSetPtr> searchable =
        s.sources.searchableSets ? s.sources.searchableSets() : QList<AbbreviationSetPtr>();
    if (!s.ignoreKeywords) {
        QSet<QString> vocabulary;
        for (const AbbreviationSetPtr &set : searchable) {
            for (const QString &word : set->quickSearchKeyword().toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                vocabulary.insert(word);
        }
        QStringList remaining;
        for (const QString &word : std::as_const(s.words)) {
            if (vocabulary.contains(word))
                s.keywords.append(word);
            else
                remaining.append(word);
        }
        s.words = remaining;
    }
    s.hasTerms = s.keywords.isEmpty() || !s.words.isEmpty() || !s.phrases.isEmpty();
    s.noTerms = s.words.isEmpty() && s.phrases.isEmpty();
    s.query = RelevanceQuery::fromWordsAndPhrases(s.words, s.phrases);
    s.sets = s.recentCount > 0 && s.sources.allSets ? s.sources.allSets() : searchable;
    s.filterSets = !(s.recentCount > 0 || s.ignoreKeywords);
}

void SearchJob::addCalculationRows() {
    State &s = *state_;
    const std::optional<Calculation> calculation =
        calculationRows(s.text, s.sources.calculatorVariables ? s.sources.calculatorVariables() : QVariantMap(),
                        s.sources.previousCalculationResult, s.settings.decimalComma);
    if (!calculation)
        return;
    s.results.calculationResult = calculation->result;
    s.results.decimalComma = calculation->decimalComma;
    int index = 0;
    for (const CalculationRow &row : calculation->rows) {
        std::shared_ptr<GeneratedRule> rule = makeGenerated(row.label, row.text);
        rule->kind = GeneratedRule::Kind::Calculation;
        rule->rowIndex = index++;
        rule->assignments = calculation->assignments;
        s.results.generated.push_back(rule);
        const double relevance = s.recentValue(*rule) + 100000;
        s.addMatch(rule, relevance, rule.get());
    }
}

void SearchJob::searchPalette() {
    State &s = *state_;
    const QString answer = s.sources.palette ? s.sources.palette->matchingCharacters(
                                                   s.words.join(QLatin1Char(' ')), s.settings.paletteWithCJK)
                                             : QString();
    QSet<qint64> numbers;
    for (const QString &word : std::as_const(s.words)) {
        for (const qint64 n : {decimalNumberForString(word), hexNumberForString(word)}) {
            if (n >= 1 && n <= 0x10FFFF)
                numbers.insert(n);
        }
    }
    for (QString line : answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("\t\t")))
            line = QStringLiteral("<tab>") + line.mid(1);
        QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 3) {
            Logger::logWithLevel(Logger::Trace, "palette line with %@ fields skipped", fields.size());
            continue;
        }
        if (fields[0] == QLatin1String("<tab>"))
            fields[0] = QStringLiteral("\t");
        bool ok = false;
        const qint64 code = fields[1].toLongLong(&ok);
        if (!ok)
            continue;
        std::shared_ptr<GeneratedRule> rule = makeGenerated(fields[2], fields[0]);
        rule->kind = GeneratedRule::Kind::PaletteCharacter;
        rule->character = char32_t(code);
        s.results.generated.push_back(rule);
        double relevance = s.recentValue(*rule) + 1000;
        if (numbers.contains(code))
            relevance += 10;
        s.addMatch(rule, relevance, rule.get());
        ++s.results.paletteMatches;
    }
}

bool SearchJob::step(std::chrono::milliseconds slice, const std::function<bool()> &stale) {
    if (finished_ || abandoned_)
        return true;
    State &s = *state_;
    QElapsedTimer clock;
    clock.start();
    if (!s.prepared)
        prepare();
    if (s.empty) {
        finished_ = true;
        return true;
    }
    if (s.paletteSearch) {
        searchPalette();
        s.rulesDone = true;
    }
    int sinceCheck = 0;
    while (!s.rulesDone) {
        if (s.setIndex >= s.sets.size()) {
            s.rulesDone = true;
            break;
        }
        AbbreviationSet &set = *s.sets.at(s.setIndex);
        if (!s.setEntered) {
            s.setEntered = true;
            s.ruleIndex = 0;
            const bool takesPart =
                !s.filterSets || set.matchesQuickSearchKeywords(s.keywords) || (s.recentMode && s.noTerms);
            s.currentRules = takesPart ? set.list() : QList<AbbreviationPtr>();
            s.options = set.quickSearchMask() | (s.fuzzyAbbreviation ? 4 : 0) | (s.fuzzyExpansion ? 8 : 0);
        }
        if (s.ruleIndex >= s.currentRules.size()) {
            ++s.setIndex;
            s.setEntered = false;
            continue;
        }
        if (++sinceCheck >= kCheckEvery) {
            sinceCheck = 0;
            if (stale && stale()) {
                abandoned_ = true;
                return true;
            }
            if (clock.elapsed() >= slice.count())
                return false;
        }
        // Read through at(): the list shares its data with the set, and a
        // writable access would copy all of it first.
        const AbbreviationPtr &rule = s.currentRules.at(s.ruleIndex++);
        if (!rule)
            continue;
        double r = 0;
        if (s.recentCount > 0) {
            const qsizetype i =
                s.sources.indexInMostRecent ? s.sources.indexInMostRecent(*rule, s.recentCount) : -1;
            if (i < 0)
                continue;
            r = 1000 - double(i);
        } else {
            if (!s.recentMode) {
                r = s.hasTerms ? rule->matchRelevance(s.query, s.options) : 1;
                if (r > 0)
                    r += s.recentValue(*rule);
            } else {
                const double v = s.recentValue(*rule);
                r = v <= 0 ? 0 : (s.hasTerms ? v : 1);
                if (v > 0 && s.hasTerms && !s.noTerms) {
                    const double m = rule->matchRelevance(s.query, s.options);
                    r = m > 0 ? m + v : m;
                }
            }
            if ((s.options & 1) && !s.suggestionWord.isEmpty() && rule->matchesPrefix(s.suggestionWord))
                r += 12000 - 10.0 * rule->abbreviation().size();
        }
        if (r > 0)
            s.addMatch(rule, r);
    }
    if (stale && stale()) {
        abandoned_ = true;
        return true;
    }
    finish();
    return true;
}

void SearchJob::finish() {
    State &s = *state_;
    QList<QuickSearchMatch> &matches = s.results.matches;
    const bool palette = s.results.paletteMatches > 0;
    // Equal relevance keeps calculation rows in the table's order and palette
    // characters in the order of their code points (only calculation rows
    // reach their band of relevance); other rows follow the rules' own order,
    // and rows equal in all of that keep the order in which they were found.
    const char32_t *keyData = s.orderKeys.data();
    const auto before = [keyData, palette](const OrderRow &a, const OrderRow &b) {
        if (a.relevance != b.relevance)
            return a.relevance > b.relevance;
        if ((palette || a.relevance >= 100000) && a.generated && b.generated &&
            a.generated->kind == b.generated->kind) {
            if (a.generated->kind == GeneratedRule::Kind::Calculation) {
                if (a.generated->rowIndex != b.generated->rowIndex)
                    return a.generated->rowIndex < b.generated->rowIndex;
            } else if (a.generated->character != b.generated->character) {
                return a.generated->character < b.generated->character;
            }
            return a.index < b.index;
        }
        const int byText = std::u32string_view(keyData + a.keyStart, a.keyLength)
                               .compare(std::u32string_view(keyData + b.keyStart, b.keyLength));
        if (byText != 0)
            return byText < 0;
        if (a.status != b.status)
            return a.status < b.status;
        return a.index < b.index;
    };
    std::sort(s.orderRows.begin(), s.orderRows.end(), before);
    QList<QuickSearchMatch> sorted;
    sorted.reserve(matches.size());
    for (const OrderRow &row : s.orderRows)
        sorted.append(std::move(matches[row.index]));
    matches = std::move(sorted);
    s.orderRows = {};
    s.orderKeys = {};
    finished_ = true;
}

SearchResults SearchJob::takeResults() { return std::move(state_->results); }

SearchResults searchAll(const QString &text, const SearchSources &sources, const SearchSettings &settings,
                        const QuickSearchRecents *recents) {
    SearchJob job(text, sources, settings, recents);
    while (!job.step(std::chrono::hours(1), {})) {
    }
    return job.takeResults();
}

} // namespace quicksearch
