#pragma once
// Turns a matched rule into the text to insert. One processor serves one
// expansion: it takes the rule's text, fills in capture groups, normalises
// line endings, prepares the expansion context, and evaluates the markers in
// two passes of the marker parser — the first only collects input fields,
// the second (after the input form) evaluates everything. What markers and
// scripts leave in the context becomes instructions for the output side:
// cancellation, sets to enable or disable, output options. The result still
// carries the in-band marks of ExpansionMarks.
//
// The state shared between expansions (capture groups, cancellation,
// backspaces asked for by scripts, set lists) is class-level, as the
// keystroke side reads it around each expansion. Main thread only.
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <absl/time/time.h>

#include <optional>
#include <vector>

#include "expansion/ExpansionRule.h"
#include "expansion/ExpansionServices.h"
#include "expansion/ExpansionText.h"
#include "expansion/MarkerDate.h"

class ExpansionProcessor {
  public:
    // Deeper markers than this stay as text.
    static constexpr int maximumMarkerNesting = 200;

    // `now` stands for the moment of creation (tests and the tool fix it).
    ExpansionProcessor(ExpansionRule rule, QString pattern,
                       std::optional<absl::Time> now = std::nullopt);
    static ExpansionProcessor processorForAbbreviationPattern(ExpansionRule rule, QString pattern) {
        return ExpansionProcessor(std::move(rule), std::move(pattern));
    }

    const ExpansionRule& abbreviation() const { return rule_; }
    const QString& pattern() const { return pattern_; }
    absl::Time expansionDate() const { return expansionDate_; }
    bool phpMissingMessageShown = false;
    bool pythonMissingMessageShown = false;
    bool perlMissingMessageShown = false;
    bool rubyMissingMessageShown = false;
    bool swiftMissingMessageShown = false;
    // UTF-16 units the "/Repeat" function has produced in this expansion.
    qsizetype repeatedUnits = 0;

    // --- Trust --------------------------------------------------------------
    // False once the expansion involves a rule of a set the user has not
    // allowed (the matched rule or a nested one): it then runs with scripts,
    // preprocessing, executable items, /Url and file or address markers off.
    bool scriptsAllowed() const { return rule_.trusted && !untrustedRuleInvolved_; }
    void noteRuleInvolved(const ExpansionRule& rule) {
        if (!rule.trusted && !untrustedRuleInvolved_) {
            untrustedRuleInvolved_ = true;
            untrustedSetName_ = rule.setName;
            untrustedSetUUID_ = rule.setUUID;
        }
    }
    // A script, include or address was refused because of trust: the user
    // is told which set to allow (the first untrusted one involved).
    void noteHeldBack();

    // --- The pipeline -------------------------------------------------------
    ExpansionText processExpansion();
    // Steps 2 and 3 of processExpansion: capture groups, then line endings
    // ("\r\n" and "\r" become "\n") and line joins ("↩\n" goes).
    void prepareSourceText(ExpansionText& source);
    // Computes the presets of the fields and hands the form the keys; true
    // when there are none or the user confirmed.
    bool askForInputFields(const QStringList& keys);

    // --- Capture groups -----------------------------------------------------
    bool replaceCaptureGroupsInRange(ExpansionText& text, qsizetype& location, qsizetype& length);
    QString stringByReplacingCaptureGroupsInString(const QString& text);
    ExpansionText attributedStringByReplacingCaptureGroups(const ExpansionText& text);

    static std::optional<QStringList> captureGroups();
    static void setCaptureGroups(const std::optional<QStringList>& groups);
    static std::optional<QString> captureGroupAtIndex(qsizetype index);

    // --- Cancellation, backspaces, sets ---------------------------------------
    static std::optional<QString> expansionCancellationType();
    static void setExpansionCancellationType(const std::optional<QString>& type);
    static std::size_t backspacesFromScripts();
    static void raiseBackspacesFromScripts(std::size_t count);
    static void resetBackspacesFromScripts();
    static std::size_t precedingTextLength();
    static QStringList setNameListFromString(const std::optional<QString>& text);
    static void enableAndDisableSets();

    // --- Services ---------------------------------------------------------------
    static void setServices(ExpansionServices services);
    static ExpansionServices& services();

    // --- Context ------------------------------------------------------------
    void prepareExpansionContext();

    // --- The marker parser ----------------------------------------------------
    // Parses in place; in the collecting mode (a collection given) only
    // gathers the keys of input fields. True when the evaluating mode
    // replaced or deleted anything.
    bool parseExpansion(ExpansionText& text, const ExpansionVariables& variables,
                        QStringList* collection, bool runScripts);
    QString parseString(const QString& text, const ExpansionVariables& variables,
                        QStringList* collection, bool runScripts);
    // Index just after the brace that matches the one at `start`, or 0.
    static qsizetype findMatchingBraceIn(const QString& text, qsizetype start);
    // What the parser's linear matcher answers for every position of the
    // text (0 where there is no "{" or no match).
    static std::vector<qsizetype> matchingBraceEnds(const QString& text);
    static std::optional<QString> inputMarkerWithString(const QString& text);
    static bool isFunctionName(const QString& text);
    static bool isScriptLanguage(const QString& text);
    // Logs where the parser is: the length of the text and of the parts
    // around the index (their characters only with " log expansion").
    static void logParseContext(const QString& text, qsizetype index);

    // --- Assignments ------------------------------------------------------------
    ExpansionVariables parseAssignments(const QString& text, const ExpansionVariables& variables,
                                        QStringList* collection, bool runScripts);
    // Merges assigned values into the context; answers "postProcessing".
    std::optional<QString> handleDefinedVariables(ExpansionVariables values);
    static std::optional<QString> variableNameAt(const QString& text, qsizetype index);

    // --- Built-in markers -------------------------------------------------------
    std::optional<QString> markerReplacement(const QString& marker);
    // Whether markerReplacement would answer a value, without acting on any
    // marker (no clipboard read, no cancellation, no pause).
    bool isBuiltInMarker(QStringView marker);
    // False for markers that cannot be built in (long ones without a known
    // prefix), without looking further.
    static bool mayBeBuiltInMarker(QStringView marker);
    MarkerDate currentMarkerDate();
    static void defineExpansionMarker(const QString& marker);
    static QSet<QString> definedExpansionMarkers();
    void replaceMarkersInString(ExpansionText& text);
    void replaceMarkersInStringInRange(ExpansionText& text, qsizetype& location, qsizetype& length);
    void replaceMarkerInStringInRange(const QString& marker, ExpansionText& text,
                                      qsizetype& location, qsizetype& length);

  private:
    class BraceMatcher;
    std::optional<QString> markerValue(const QString& marker, bool act);
    QString dateLanguageForNames();
    // Parses source[from, to) as a text of its own and appends the result to
    // `out`; true when the evaluating mode replaced or deleted anything.
    bool parseRange(const ExpansionText& source, qsizetype from, qsizetype to, BraceMatcher& matcher,
                    ExpansionText& out, const ExpansionVariables& variables, QStringList* collection,
                    bool runScripts);
    // Ends the nested region that starts at the last position on the stack
    // (else where this parse's text starts) and reaches the end of the text
    // written so far.
    void closeNestedRegion(ExpansionText& out, QChar caseCode, std::vector<qsizetype>& nestStack,
                           qsizetype outStart);

    ExpansionRule rule_;
    QString pattern_;
    absl::Time expansionDate_;
    int parseDepth_ = 0;
    bool untrustedRuleInvolved_ = false;
    QString untrustedSetName_;
    QString untrustedSetUUID_;
};
