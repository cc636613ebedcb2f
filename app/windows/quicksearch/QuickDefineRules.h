#pragma once
// What quick define decides without a window: which kinds of rule the copied
// text allows and which one to propose, the set that receives the rule
// (remembered per kind), the set's fixed prefix and suffix around the typed
// abbreviation, and the rule itself, added to the set or replacing the
// expansion of the set's rule with the same abbreviation.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <array>
#include <optional>

#include "model/Abbreviation.h"
#include "platform/Clipboard.h"

class AbbreviationSet;
class LWDefaults;

namespace quickdefine {

// The kinds of rule, in the order of the window's segments and pages; the
// last page is shown when there is nothing to define.
enum Kind : int { Boilerplate = 0, Correction = 1, Picture = 2, EmptyPage = 3 };

// What the clipboard (or the highlighted text) offers.
struct ClipboardOffer {
    QString plainText;
    QByteArray rtf;
    QString html;
    QImage image;

    // Formatted text: the owner offers RTF or HTML.
    bool isFormatted() const { return !rtf.isEmpty() || !html.isEmpty(); }
    bool isEmpty() const { return plainText.isEmpty() && !isFormatted() && image.isNull(); }
};
ClipboardOffer offerFromContents(const platform::ClipboardContents& contents);
ClipboardOffer offerFromText(const QString& text);

// How the trimmed text fits a correction: short, at most one blank and one
// punctuation mark, no other symbol (then the correction kind is enabled),
// and a single plain word (then it is proposed).
struct TextFit {
    bool correctionCandidate = false;
    bool singlePlainWord = false;
};
TextFit fitOfText(const QString& trimmed);

struct Proposal {
    std::array<bool, 3> enabled{false, false, false};
    // The kind proposed, or EmptyPage when there is nothing to define.
    int kind = EmptyPage;
    // The copied text, trimmed: the abbreviation and the first correction.
    QString original;

    bool hasSomethingToDefine() const { return kind != EmptyPage; }
};
// `plainText` is the offer's plain text; `viewText` what the expansion view
// holds once the offer is read into it (used when the plain text is empty).
Proposal propose(const QString& plainText, const QString& viewText, bool hasImage);

// The setting that remembers the set chosen for a kind (or for the empty page).
QString defaultSetKey(int page);
// The set proposed for a page: the one remembered for it, else the first set
// not subscribed whose corrections flag matches (on for corrections), else the
// first set; none without sets or on the empty page.
AbbreviationSet* chooseDefaultSet(const QList<AbbreviationSet*>& sets, int page,
                                  LWDefaults& defaults);
void rememberDefaultSet(LWDefaults& defaults, int page, AbbreviationSet& set);

// The field's text with the old set's prefix and suffix taken off (where the
// text carries them) and the new set's put around it. Blanks of the prefix
// and suffix are shown as visible-space marks, as in the fields.
QString swapPrefixAndSuffix(const QString& text, const AbbreviationSet* from,
                            const AbbreviationSet* to);

// The title of the suggestion pop-up: "No Suggestions", "1 Suggestion", "3 Suggestions".
QString suggestionsTitle(qsizetype count);

// What the window holds for the rule.
struct RuleDraft {
    int kind = Boilerplate;
    // The abbreviation field's text (blanks may be visible-space marks).
    QString abbreviationText;
    // The expansion of a boilerplate or correction rule.
    QString text;
    // A formatted boilerplate expansion, as RTF.
    std::optional<QByteArray> rtf;
    QImage picture;
};
// The rule, with the set's default whole-word and case options; none on the
// empty page or without a set (no rule is formed without a set).
AbbreviationPtr formRule(const RuleDraft& draft, AbbreviationSet* set);

// The set's rule with the same abbreviation, which Replace would change.
AbbreviationPtr ruleToReplace(const Abbreviation& rule, const AbbreviationSet& set);

struct AddResult {
    // The rule added, or the existing rule that took the new expansion.
    AbbreviationPtr target;
    bool replaced = false;
};
// Adds the rule to the set, or with `replace`, gives the set's rule of the
// same abbreviation (when there is one) the new rule's kind and content. The
// set is asked to save either way.
AddResult addToSet(const AbbreviationPtr& rule, AbbreviationSet& set, bool replace);

}  // namespace quickdefine
