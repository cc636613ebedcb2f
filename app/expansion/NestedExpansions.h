#pragma once
// Nested expansions: {"sig"} inside an expansion is replaced by the
// expansion of the rule whose abbreviation is sig, recursively, before any
// marker is evaluated. Any of the six quote characters " « » “ ” „ may open
// or close the name; the closing brace lies less than 54 characters after
// the opening one. A rule already being expanded is not expanded again
// (cycles keep their marker), nesting stops at a depth of 16 and once the
// inserted text of one expansion reaches 200,000 characters (the marker
// stays, and a warning is logged), so a rule that names another twice at
// every level cannot blow up. After a replacement the scan goes on behind
// the inserted text, which is resolved already.
//
// A nested rule that adapts its case is wrapped in {/IncUpAll …},
// {/IncUp1st …} or {/IncLo1st …} after the name as typed; an HTML expansion
// nested in a plain one becomes {/DecodeHTML …}. A nested rule of a set the
// user has not allowed turns scripts off for the whole expansion.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "expansion/ExpansionRule.h"
#include "expansion/ExpansionServices.h"
#include "expansion/ExpansionText.h"

// A rule found for a name, as the set list's lookup answers it: the active
// sets' rules first, then regular-expression rules matching the name.
struct NestedRuleMatch {
    // A picture rule carries its picture in formattedExpansion.
    ExpansionRule rule;
    // How much of the name the rule's abbreviation matched: the rule is used
    // only when it matched the whole name.
    qsizetype lengthOfMatch = 0;
    // The rule's case option; 2: it adapts to the case of the typed name.
    int caseMeaning = 0;
    // The groups of a regular-expression match.
    std::optional<QStringList> captureGroups;
};

class NestedRuleLookup {
  public:
    virtual ~NestedRuleLookup() = default;
    virtual std::optional<NestedRuleMatch> findNestedRule(const QString& name) = 0;
};

class NestedExpansions final : public ExpansionNesting {
  public:
    static constexpr int maximumDepth = 16;
    static constexpr qsizetype maximumInsertedLength = 200000;
    static constexpr qsizetype markerWindow = 54;

    explicit NestedExpansions(std::shared_ptr<NestedRuleLookup> lookup);

    void includeNestedExpansions(ExpansionProcessor& processor, ExpansionText& source) override;
    void preprocessExpansionWithScript(ExpansionProcessor& processor, QString& text) override;

    static bool isQuoteCharacter(QChar c);
    // 0 without letters, 1 with one, 2 with two or more.
    static int letterCount(const QString& text);
    // The case wrapper's function name for the typed name, or nothing.
    static std::optional<QString> caseWrapperFor(const QString& name);

  private:
    struct Walk {
        std::vector<QString> context;  // rules being expanded, outermost first
        qsizetype budget = maximumInsertedLength;
        bool capLogged = false;
    };
    void scan(ExpansionProcessor& processor, ExpansionText& text, Walk& walk, bool scanningHTML);
    std::optional<ExpansionText> nestedExpansionFor(ExpansionProcessor& processor, const QString& name,
                                                    Walk& walk);
    void logCap(Walk& walk, const char* what);

    std::shared_ptr<NestedRuleLookup> lookup_;
};
