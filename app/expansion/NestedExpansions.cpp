#include "expansion/NestedExpansions.h"

#include <algorithm>

#include "expansion/ExpansionMarks.h"
#include "expansion/ExpansionPreprocessing.h"
#include "expansion/ExpansionProcessor.h"
#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"
#include "model/SetTrust.h"

namespace {

QString ruleIdentity(const ExpansionRule& rule) {
    return rule.setUUID + QChar(0x1F) + rule.abbreviation;
}

// Puts the capture groups back however the lookup changed them.
class SavedCaptureGroups {
  public:
    SavedCaptureGroups() : groups_(ExpansionProcessor::captureGroups()) {}
    ~SavedCaptureGroups() { ExpansionProcessor::setCaptureGroups(groups_); }
    SavedCaptureGroups(const SavedCaptureGroups&) = delete;
    SavedCaptureGroups& operator=(const SavedCaptureGroups&) = delete;

  private:
    std::optional<QStringList> groups_;
};

}  // namespace

NestedExpansions::NestedExpansions(std::shared_ptr<NestedRuleLookup> lookup) : lookup_(std::move(lookup)) {}

bool NestedExpansions::isQuoteCharacter(QChar c) {
    switch (c.unicode()) {
        case 0x0022:
        case 0x00AB:
        case 0x00BB:
        case 0x201C:
        case 0x201D:
        case 0x201E:
            return true;
        default:
            return false;
    }
}

int NestedExpansions::letterCount(const QString& text) {
    int count = 0;
    for (const QChar c : text) {
        if (c.toUpper() != c.toLower() && ++count > 1) {
            return 2;
        }
    }
    return count;
}

std::optional<QString> NestedExpansions::caseWrapperFor(const QString& name) {
    const QString upper = name.toUpper();
    if (letterCount(name) > 1 && name == upper) {
        return QStringLiteral("/IncUpAll");
    }
    const QString lower = name.toLower();
    const qsizetype count = std::min({name.size(), upper.size(), lower.size()});
    for (qsizetype k = 0; k < count; ++k) {
        if (lower.at(k) != upper.at(k)) {
            return name.at(k) == upper.at(k) ? QStringLiteral("/IncUp1st") : QStringLiteral("/IncLo1st");
        }
    }
    return std::nullopt;
}

void NestedExpansions::includeNestedExpansions(ExpansionProcessor& processor, ExpansionText& source) {
    Walk walk;
    walk.context.push_back(ruleIdentity(processor.abbreviation()));
    scan(processor, source, walk, processor.abbreviation().isHTML());
}

void NestedExpansions::preprocessExpansionWithScript(ExpansionProcessor& processor, QString& text) {
    ExpansionPreprocessing::preprocessExpansionWithScript(processor, text);
}

void NestedExpansions::logCap(Walk& walk, const char* what) {
    if (!walk.capLogged) {
        walk.capLogged = true;
        Logger::logWithLevel(Logger::Warning, "nested expansions stopped: %@; the markers stay", what);
    }
}

void NestedExpansions::scan(ExpansionProcessor& processor, ExpansionText& text, Walk& walk,
                            bool scanningHTML) {
    for (qsizetype i = 0; i + 5 <= text.length(); ++i) {
        const QString& s = text.string();
        if (s.at(i) != QLatin1Char('{') || !isQuoteCharacter(s.at(i + 1))) {
            continue;
        }
        const qsizetype windowEnd = std::min(i + markerWindow, text.length());
        if (i + 4 >= windowEnd) {
            continue;
        }
        for (qsizetype c = 3; i + c + 1 < windowEnd; ++c) {
            const QChar ch = text.string().at(i + c + 1);
            if (ch.unicode() < 0x20) {
                break;
            }
            if (ch != QLatin1Char('}') || !isQuoteCharacter(text.string().at(i + c))) {
                continue;
            }
            const std::optional<QString> name = QMUtilities::stringInsideQuotes(text.string().mid(i + 1, c));
            if (!name) {
                continue;
            }
            Logger::logWithLevel(Logger::Trace, "nested name of length %d", static_cast<int>(name->size()));
            std::optional<ExpansionText> result = nestedExpansionFor(processor, *name, walk);
            if (!result) {
                continue;
            }
            if (!scanningHTML && result->string().startsWith(ExpansionMarks::htmlPrefix())) {
                QString html = result->string().mid(ExpansionMarks::htmlPrefix().size());
                preprocessExpansionWithScript(processor, html);
                result = ExpansionText(QStringLiteral("{/DecodeHTML ") + html + QLatin1Char('}'));
            }
            text.replace(i, c + 2, *result);
            // The inserted text is resolved already: go on behind it.
            i += result->length() - 1;
            break;
        }
    }
}

std::optional<ExpansionText> NestedExpansions::nestedExpansionFor(ExpansionProcessor& processor,
                                                                  const QString& name, Walk& walk) {
    if (!lookup_) {
        return std::nullopt;
    }
    if (static_cast<int>(walk.context.size()) > maximumDepth) {
        logCap(walk, "too deep");
        return std::nullopt;
    }
    const SavedCaptureGroups savedGroups;
    std::optional<NestedRuleMatch> match = lookup_->findNestedRule(name);
    if (!match || match->lengthOfMatch != name.size() ||
        std::find(walk.context.begin(), walk.context.end(), ruleIdentity(match->rule)) !=
            walk.context.end()) {
        Logger::logWithLevel(Logger::Trace, "nested name of length %d not found", static_cast<int>(name.size()));
        return std::nullopt;
    }
    // The lookup should have passed the rule through the trust gate; it
    // holds even when it did not.
    match->rule.trusted = match->rule.trusted && SetTrust::isTrusted(match->rule.setUUID);
    const ExpansionRule& rule = match->rule;
    ExpansionText text;
    switch (rule.expansionType) {
        case ExpansionRule::picture:
            if (!rule.formattedExpansion) {
                return std::nullopt;
            }
            if (walk.budget < 1) {
                logCap(walk, "too much text");
                return std::nullopt;
            }
            processor.noteRuleInvolved(rule);
            walk.budget -= 1;
            return ExpansionText::fromAttributedString(*rule.formattedExpansion);
        case ExpansionRule::formattedText:
            if (!rule.formattedExpansion) {
                return std::nullopt;
            }
            text = ExpansionText::fromAttributedString(*rule.formattedExpansion);
            break;
        case ExpansionRule::plainText:
            text = ExpansionText(rule.expansionString);
            break;
        default:
            return std::nullopt;
    }
    // Before anything of the rule runs: an untrusted rule turns scripts off.
    processor.noteRuleInvolved(rule);

    if (ExpansionPreprocessing::expansionHasPreprocessingScript(text.string())) {
        QString plain = text.string();
        preprocessExpansionWithScript(processor, plain);
        text.replace(0, text.length(), plain);
    }
    if (rule.isRegularExpression && match->captureGroups) {
        ExpansionProcessor::setCaptureGroups(match->captureGroups);
        text = processor.attributedStringByReplacingCaptureGroups(text);
    }
    if (text.string().contains(ExpansionMarks::hookCharacter)) {
        text.replaceAll(ExpansionMarks::lineJoinMark(), QString(), 0, text.length());
    }

    // The budget is charged before the scan: whatever the levels below
    // insert is charged to them, so no text can outgrow the budget.
    if (text.length() > walk.budget) {
        logCap(walk, "too much text");
        return std::nullopt;
    }
    walk.budget -= text.length();
    const qsizetype before = text.length();
    walk.context.push_back(ruleIdentity(rule));
    scan(processor, text, walk, rule.isHTML());
    walk.context.pop_back();

    if (match->caseMeaning == 2) {
        if (const std::optional<QString> wrapper = caseWrapperFor(name)) {
            text.replace(0, 0, QLatin1Char('{') + *wrapper + QLatin1Char(' '));
            const QTextCharFormat format = text.formatAt(text.length() - 1);
            text.append(QStringLiteral("}"), format);
        }
    }
    Logger::logWithLevel(Logger::Trace, "nested text: %d characters, %d after nesting",
                         static_cast<int>(before), static_cast<int>(text.length()));
    return text;
}
