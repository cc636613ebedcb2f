#include "model/scripting/RuleScripting.h"

#include "foundation/Logger.h"
#include "foundation/text/AttributedString.h"
#include "model/Abbreviation.h"
#include "model/scripting/SetScripting.h"

namespace RuleScripting {

namespace {

RuleExpander& expander() {
    static RuleExpander installed;
    return installed;
}

// The rule's expansion as formatted text: the formatted content of a
// formatted or picture rule, otherwise the plain text without attributes.
AttributedString formattedExpansionForScript(const Abbreviation& rule) {
    if (rule.expansionType() != Abbreviation::PlainType) {
        if (const std::optional<AttributedString> formatted = rule.formattedExpansion()) {
            return *formatted;
        }
        if (const std::optional<QImage> picture = rule.picture(); picture && !picture->isNull()) {
            return AttributedString::attributedStringWithImage(*picture);
        }
    }
    return AttributedString(rule.expansionString());
}

}  // namespace

void setRuleExpander(RuleExpander installed) {
    expander() = std::move(installed);
}

bool hasRuleExpander() {
    return static_cast<bool>(expander());
}

bool handlesCommand(const QString& command) {
    return command == QLatin1String("expandRule") || command == QLatin1String("getFormattedExpansion");
}

QJsonObject handleRuleCommand(const QString& command, const AbbreviationPtr& rule) {
    if (command == QLatin1String("getFormattedExpansion")) {
        const AttributedString text = formattedExpansionForScript(*rule);
        Logger::logWithLevel(Logger::Trace, "text attribute runs: %@", text.runs().size());
        return SetScripting::success({{"text", text.string()}, {"html", text.htmlRepresentation()}});
    }
    Logger::logWithLevel(Logger::Trace, "expandRuleFromScript: %@", SetScripting::ruleIdentifier(*rule));
    if (!expander()) {
        return SetScripting::failure(QStringLiteral("expansion is not running"));
    }
    // Nothing was typed for it: the match length from earlier typing must not
    // remove text before the expansion.
    rule->matchesPattern(QString());
    if (!expander()(rule)) {
        return SetScripting::failure(QStringLiteral("expansion is not possible now"));
    }
    return SetScripting::success();
}

}  // namespace RuleScripting
