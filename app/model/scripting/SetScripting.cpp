#include "model/scripting/SetScripting.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>

#include "foundation/Logger.h"
#include "foundation/system/ProgramEnding.h"
#include "model/Abbreviation.h"
#include "model/SetPermission.h"
#include "model/SetTrust.h"
#include "model/scripting/RuleScripting.h"
#include "model/setlist/SetStorage.h"

namespace SetScripting {

namespace {

EditorHooks& hooks() {
    static EditorHooks instance;
    return instance;
}


QString refusalFor(const AbbreviationSet& set, const QString& what) {
    return QStringLiteral("cannot %1 of the subscribed set \"%2\": it is replaced by the publisher's next edition")
        .arg(what, set.visibleName());
}

QString purposeCode(AbbreviationSet& set) {
    return set.containsCorrections() ? QStringLiteral("pCor") : QStringLiteral("pExp");
}

QString caseCode(int meaning) {
    switch (meaning) {
        case 2: return QStringLiteral("cAff");
        case 1: return QStringLiteral("cIgn");
        default: return QStringLiteral("cKep");
    }
}

int caseMeaningFromCode(const QString& code) {
    if (code == QLatin1String("cAff")) {
        return 2;
    }
    return code == QLatin1String("cIgn") ? 1 : 0;
}

QJsonObject setSummary(AbbreviationSet& set) {
    return QJsonObject{{"id", set.uniqueID()},
                       {"name", set.visibleName()},
                       {"enabled", set.setIsEnabled()},
                       {"ruleType", set.isRegExSet() ? "tRex" : "tAbb"},
                       {"purpose", purposeCode(set)},
                       {"prefix", set.prefixString()},
                       {"suffix", set.suffixString()},
                       {"subscribed", set.isSubscribed()},
                       {"scriptsAllowed", SetTrust::isTrusted(set.uuid())},
                       {"ruleCount", static_cast<qint64>(set.count())}};
}

// The text of a rule without the HTML mark of an HTML rule.
QString plainExpansion(const Abbreviation& rule) {
    const QString text = rule.expansionString();
    return rule.isHTML() && text.startsWith(Abbreviation::htmlMark) ? text.mid(Abbreviation::htmlMark.size()) : text;
}

QString expansionTypeCode(const Abbreviation& rule) {
    return rule.expansionType() == Abbreviation::PictureType     ? QStringLiteral("pxEx")
           : rule.expansionType() == Abbreviation::FormattedType ? QStringLiteral("ftEx")
           : rule.isHTML()                                       ? QStringLiteral("htEx")
                                                                 : QStringLiteral("ptEx");
}

QJsonObject ruleSummary(const Abbreviation& rule) {
    QJsonObject result{{"id", ruleIdentifier(rule)},
                       {"abbreviation", rule.abbreviation()},
                       {"expansionType", expansionTypeCode(rule)},
                       {"comment", rule.comment().value_or(QString())},
                       {"wholeWord", rule.wholeWord()},
                       {"caseOption", caseCode(rule.caseMeaning())}};
    if (rule.expansionType() != Abbreviation::PictureType) {
        result.insert(QStringLiteral("expansion"), plainExpansion(rule));
    }
    // An empty text here is no expansion of the rule's: its stored one
    // cannot be read (a damaged database).
    if (rule.storedExpansionUnreadable()) {
        result.insert(QStringLiteral("expansionUnreadable"), true);
    }
    return result;
}

// The plain text of a rule; a picture rule has none and keeps its picture.
std::optional<QString> setExpansionText(Abbreviation& rule, const QString& text) {
    switch (rule.expansionType()) {
        case Abbreviation::PictureType:
            return QStringLiteral("a picture rule has no text to set");
        case Abbreviation::FormattedType:
            rule.setFormattedExpansionWithSavingBlob(AttributedString(text), true);
            return std::nullopt;
        default:
            // The HTML mark is the rule's kind, not part of the text a script gives.
            rule.setExpansionWithSavingBlob(rule.isHTML() ? Abbreviation::htmlMark + text : text, true);
            return std::nullopt;
    }
}

// Applies one property of a rule; the reason when it is refused.
std::optional<QString> setRuleProperty(Abbreviation& rule, const QString& property, const QJsonValue& value) {
    if (property == QLatin1String("abbreviation")) {
        if (!value.isString() || value.toString().isEmpty()) {
            return QStringLiteral("the abbreviation must be a text that is not empty");
        }
        rule.setAbbreviation(value.toString());
    } else if (property == QLatin1String("expansion")) {
        if (!value.isString()) {
            return QStringLiteral("the expansion must be a text");
        }
        if (auto refused = setExpansionText(rule, value.toString())) {
            return refused;
        }
    } else if (property == QLatin1String("comment")) {
        rule.setComment(value.toString());
    } else if (property == QLatin1String("wholeWord")) {
        if (!value.isBool()) {
            return QStringLiteral("wholeWord must be true or false");
        }
        if (rule.wholeWord() != value.toBool()) {
            rule.setWholeWord(value.toBool());
        }
    } else if (property == QLatin1String("caseOption")) {
        const int meaning = caseMeaningFromCode(value.toString());
        if (meaning != rule.caseMeaning()) {
            rule.setCaseMeaning(meaning);
        }
    } else if (property == QLatin1String("expansionType")) {
        const QString code = value.toString();
        const QString current = ruleSummary(rule).value(QStringLiteral("expansionType")).toString();
        if (code != current) {
            const int type = code == QLatin1String("pxEx")   ? Abbreviation::PictureType
                             : code == QLatin1String("ftEx") ? Abbreviation::FormattedType
                                                             : Abbreviation::PlainType;
            rule.changeExpansionTypeHtml(type, code == QLatin1String("htEx"));
        }
    } else {
        return QStringLiteral("unknown rule property \"%1\"").arg(property.left(40));
    }
    // Whether two rules keep each other from firing depends on both texts
    // and options: a rule of a set is checked again with the rules it meets
    // before the editor shows it (a rule being made is checked when added).
    if (rule.containingSet() != nullptr && property != QLatin1String("comment") &&
        property != QLatin1String("expansion")) {
        rule.updateConflictStatus();
    }
    if (hooks().ruleChanged) {
        hooks().ruleChanged(rule);
    }
    return std::nullopt;
}

std::optional<QString> setSetProperty(SetStorage& storage, AbbreviationSet& set, const QString& property,
                                      const QJsonValue& value) {
    if (property == QLatin1String("enabled")) {
        if (!value.isBool()) {
            return QStringLiteral("enabled must be true or false");
        }
        if (set.setIsEnabled() != value.toBool()) {
            set.setSetIsEnabled(value.toBool());
            storage.saveSet(set, QStringLiteral("enabled change from script"), nullptr);
        }
        return std::nullopt;
    }
    if (set.restrictedEditing()) {
        return refusalFor(set, QStringLiteral("change the %1").arg(property.left(40)));
    }
    if (!value.isString()) {
        return QStringLiteral("the %1 must be a text").arg(property.left(40));
    }
    const QString text = value.toString();
    if (property == QLatin1String("name")) {
        if (text.trimmed().isEmpty()) {
            return QStringLiteral("the name must not be empty");
        }
        set.setVisibleName(text);
        storage.saveSet(set, QStringLiteral("name change from script"), nullptr);
    } else if (property == QLatin1String("purpose")) {
        if (text != QLatin1String("pCor") && text != QLatin1String("pExp")) {
            return QStringLiteral("the purpose is \"pExp\" or \"pCor\"");
        }
        set.setContainsCorrections(text == QLatin1String("pCor"));
    } else if (property == QLatin1String("prefix") || property == QLatin1String("suffix")) {
        const bool prefix = property == QLatin1String("prefix");
        prefix ? set.setPrefixString(text) : set.setSuffixString(text);
        storage.saveImmediately(set, prefix ? QStringLiteral("prefix change from script")
                                            : QStringLiteral("suffix change from script"));
        if (hooks().prefixOrSuffixChanged) {
            hooks().prefixOrSuffixChanged(set);
        }
    } else if (property == QLatin1String("sound")) {
        set.setExpansionSound(text);
    } else {
        return QStringLiteral("unknown set property \"%1\"").arg(property.left(40));
    }
    return std::nullopt;
}

// A change the store would refuse to save is not made: the script hears
// why at once, instead of a success the store never took.
std::optional<QString> storeRefusesChanges(const SetStorage& storage) {
    const QString refusal = storage.writeRefusal();
    if (refusal.isEmpty()) {
        return std::nullopt;
    }
    Logger::logWithLevel(Logger::Info, "script change refused: the store refuses saves");
    return QStringLiteral("the change is not made: %1").arg(refusal);
}

QHash<QString, Command>& extraCommands() {
    static QHash<QString, Command> commands;
    return commands;
}

}  // namespace

QJsonObject failure(const QString& why) {
    return QJsonObject{{"ok", false}, {"error", why}};
}

QJsonObject success(QJsonObject fields) {
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

void registerCommand(const QString& name, Command command) {
    extraCommands().insert(name, std::move(command));
}

void setEditorHooks(EditorHooks newHooks) {
    hooks() = std::move(newHooks);
}

bool hasEditorHooks() {
    return bool(hooks().setAdded) && bool(hooks().ruleAdded) && bool(hooks().ruleChanged) &&
           bool(hooks().prefixOrSuffixChanged);
}

QString ruleIdentifier(const Abbreviation& rule) {
    return rule.uniqueID();
}

AbbreviationPtr ruleWithIdentifier(const AbbreviationSet& set, const QString& identifier) {
    const QLatin1String prefix("rule-");
    if (!identifier.startsWith(prefix) || identifier.size() == prefix.size()) {
        return nullptr;
    }
    // Compared with this set's rules only: a rule of another set, or one
    // deleted, is never found.
    const QStringView uuid = QStringView(identifier).mid(prefix.size());
    for (const AbbreviationPtr& rule : set.list()) {
        if (rule->uuid() == uuid) {
            return rule;
        }
    }
    return nullptr;
}

QString ruleTable(const AbbreviationSet& set) {
    return ruleTableOf(set.list());
}

QString ruleTableOf(const QList<AbbreviationPtr>& rules) {
    // Appended piece by piece: the text grows by doubling then. A line put
    // together first and added with += makes room for exactly what it adds,
    // which copies the whole table at every rule where the allocator
    // cannot grow it in place (on any thread but the main one).
    QString table;
    for (const AbbreviationPtr& rule : rules) {
        table.append(rule->abbreviationDisplay());
        table.append(u'\t');
        table.append(ruleIdentifier(*rule));
        table.append(u'\t');
        table.append(rule->expansionDescriptorLine());
        table.append(u'\n');
    }
    return table;
}

QJsonArray ruleSummaries(const QList<AbbreviationPtr>& rules) {
    QJsonArray summaries;
    for (const AbbreviationPtr& rule : rules) {
        summaries.append(ruleSummary(*rule));
    }
    return summaries;
}

namespace {

// A JSON string of the text, written straight into the answer: a large
// set's listing is one allocation that doubles, not an object per rule.
void appendJsonText(QByteArray& out, QStringView text) {
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    qsizetype plain = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(utf8.constData() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default: {
                static const char digits[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 0xF]};
                out.append(escaped, sizeof escaped);
            }
        }
    }
    out.append(utf8.constData() + plain, utf8.size() - plain);
    out.append('"');
}

void appendJsonMember(QByteArray& out, const char* name, QStringView text) {
    out.append('"').append(name).append("\":");
    appendJsonText(out, text);
}

// The rule's summary as ruleSummary makes it, as JSON text.
void appendRuleSummary(QByteArray& out, const Abbreviation& rule) {
    out.append('{');
    appendJsonMember(out, "id", ruleIdentifier(rule));
    out.append(',');
    appendJsonMember(out, "abbreviation", rule.abbreviation());
    out.append(',');
    appendJsonMember(out, "expansionType", expansionTypeCode(rule));
    out.append(',');
    appendJsonMember(out, "comment", rule.comment().value_or(QString()));
    out.append(",\"wholeWord\":").append(rule.wholeWord() ? "true" : "false").append(',');
    appendJsonMember(out, "caseOption", caseCode(rule.caseMeaning()));
    if (rule.expansionType() != Abbreviation::PictureType) {
        out.append(',');
        appendJsonMember(out, "expansion", plainExpansion(rule));
    }
    if (rule.storedExpansionUnreadable()) {
        out.append(",\"expansionUnreadable\":true");
    }
    out.append('}');
}

}  // namespace

QJsonObject handleCommand(const QJsonObject& request, SetStorage& storage) {
    const QString command = request.value(QStringLiteral("command")).toString();
    Logger::logWithLevel(Logger::Debug, "script command %@", command.left(40));
    if (command == QLatin1String("listSets")) {
        QJsonArray sets;
        for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
            sets.append(setSummary(*set));
        }
        return success({{"sets", sets}});
    }
    if (const auto extra = extraCommands().constFind(command); extra != extraCommands().cend()) {
        return extra.value()(request);
    }
    if (command == QLatin1String("addSet")) {
        const QString name = request.value(QStringLiteral("name")).toString();
        if (name.trimmed().isEmpty()) {
            return failure(QStringLiteral("a set needs a name"));
        }
        if (const auto refused = storeRefusesChanges(storage)) {
            return failure(*refused);
        }
        const bool regex = request.value(QStringLiteral("ruleType")).toString() == QLatin1String("tRex");
        auto set = std::make_shared<AbbreviationSet>();
        set->setVisibleName(name);
        set->setRegExSet(regex);
        // The other properties of the make command, in this order.
        for (const QString& property : {QStringLiteral("enabled"), QStringLiteral("purpose"),
                                        QStringLiteral("prefix"), QStringLiteral("suffix"),
                                        QStringLiteral("sound")}) {
            if (!request.contains(property)) {
                continue;
            }
            if (property == QLatin1String("enabled")) {
                set->setSetIsEnabled(request.value(property).toBool(true));
            } else if (property == QLatin1String("purpose")) {
                set->setContainsCorrections(request.value(property).toString() == QLatin1String("pCor"));
            } else if (property == QLatin1String("prefix")) {
                set->setPrefixString(request.value(property).toString());
            } else if (property == QLatin1String("suffix")) {
                set->setSuffixString(request.value(property).toString());
            } else {
                set->setExpansionSound(request.value(property).toString());
            }
        }
        storage.addSetFromScriptAtIndex(set, 9999);
        storage.saveSet(*set, QStringLiteral("set made by script"), nullptr);
        // Appended after every set, an ordinary set would stand among the
        // regular-expression sets, before which it must come.
        storage.setUpHeaderRows(-1);
        if (hooks().setAdded) {
            hooks().setAdded(*set);
        }
        return success(setSummary(*set));
    }

    const QString setID = request.value(QStringLiteral("set")).toString();
    const AbbreviationSetPtr set = setID.isEmpty() ? nullptr : storage.setWithUniqueID(setID);
    if (command == QLatin1String("getSet") || command == QLatin1String("setSetProperty") ||
        command == QLatin1String("addRule") || command == QLatin1String("removeRule") ||
        command == QLatin1String("setRuleProperty") || command == QLatin1String("allowScripts") ||
        RuleScripting::handlesCommand(command)) {
        if (!set) {
            return failure(QStringLiteral("there is no set with that ID"));
        }
    } else {
        return failure(QStringLiteral("unknown command \"%1\"").arg(command.left(40)));
    }

    if (command == QLatin1String("getSet")) {
        QJsonObject result = setSummary(*set);
        result.insert(QStringLiteral("rules"), ruleSummaries(set->list()));
        result.insert(QStringLiteral("ruleTable"), ruleTable(*set));
        return success(result);
    }
    if (command == QLatin1String("setSetProperty") || command == QLatin1String("addRule") ||
        command == QLatin1String("removeRule") || command == QLatin1String("setRuleProperty")) {
        if (const auto refused = storeRefusesChanges(storage)) {
            return failure(*refused);
        }
    }
    if (command == QLatin1String("setSetProperty")) {
        if (auto refused = setSetProperty(storage, *set, request.value(QStringLiteral("property")).toString(),
                                          request.value(QStringLiteral("value")))) {
            Logger::logWithLevel(Logger::Info, "script change of set %@ refused", set->uniqueID());
            return failure(*refused);
        }
        return success(setSummary(*set));
    }
    if (command == QLatin1String("allowScripts")) {
        // The user's own decision (this user's socket only): a set that did
        // not come from this program's editor runs its scripts from now on,
        // or no longer.
        if (request.value(QStringLiteral("allowed")).toBool(true)) {
            SetPermission::allow(*set);
        } else {
            SetPermission::withdraw(*set);
        }
        return success(setSummary(*set));
    }
    if (RuleScripting::handlesCommand(command)) {
        // Using a rule changes nothing: subscribed sets answer as well.
        const AbbreviationPtr rule = ruleWithIdentifier(*set, request.value(QStringLiteral("rule")).toString());
        if (!rule) {
            return failure(QStringLiteral("the set has no rule with that identifier"));
        }
        return RuleScripting::handleRuleCommand(command, rule);
    }
    if (set->restrictedEditing()) {
        Logger::logWithLevel(Logger::Info, "*** cannot change rules of subscribed set %@", set->uniqueID());
        return failure(refusalFor(*set, command == QLatin1String("addRule")      ? QStringLiteral("add a rule")
                                        : command == QLatin1String("removeRule") ? QStringLiteral("delete a rule")
                                                                                 : QStringLiteral("change a rule")));
    }
    if (command == QLatin1String("addRule")) {
        const QString abbreviation = request.value(QStringLiteral("abbreviation")).toString();
        if (abbreviation.isEmpty()) {
            return failure(QStringLiteral("a rule needs an abbreviation"));
        }
        AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(
            abbreviation, request.value(QStringLiteral("expansion")).toString());
        for (const QString& key : {QStringLiteral("comment"), QStringLiteral("wholeWord"), QStringLiteral("caseOption")}) {
            if (request.contains(key)) {
                if (auto refused = setRuleProperty(*rule, key, request.value(key))) {
                    return failure(*refused);
                }
            }
        }
        // Appended whatever index a script names.
        set->addAbbreviation(rule);
        storage.saveSet(*set, QStringLiteral("rule added by script"), rule.get());
        storage.invalidateSetOverlapsFromSet(*set);
        if (hooks().ruleAdded) {
            hooks().ruleAdded(*rule, *set);
        }
        return success(ruleSummary(*rule));
    }
    const AbbreviationPtr rule = ruleWithIdentifier(*set, request.value(QStringLiteral("rule")).toString());
    if (!rule) {
        return failure(QStringLiteral("the set has no rule with that identifier"));
    }
    if (command == QLatin1String("removeRule")) {
        set->deleteAbbreviationsAtIndexes({set->indexOfAbbreviation(rule.get())});
        storage.invalidateSetOverlapsFromSet(*set);
        return success();
    }
    // setRuleProperty
    if (auto refused = setRuleProperty(*rule, request.value(QStringLiteral("property")).toString(),
                                       request.value(QStringLiteral("value")))) {
        return failure(*refused);
    }
    storage.saveSet(*set, QStringLiteral("rule change from script"), rule.get());
    storage.invalidateSetOverlapsAfterSet(*set);
    return success(ruleSummary(*rule));
}

bool handleRequestLater(const QByteArray& text, SetStorage* storage,
                        const std::function<void(const QByteArray& answer)>& reply) {
    const QJsonObject request = QJsonDocument::fromJson(text).object();
    if (storage == nullptr ||
        request.value(QStringLiteral("command")).toString() != QLatin1String("getSet")) {
        return false;
    }
    const QString setID = request.value(QStringLiteral("set")).toString();
    const AbbreviationSetPtr set = setID.isEmpty() ? nullptr : storage->setWithUniqueID(setID);
    if (!set) {
        return false;  // answered at once, with the reason
    }
    // The set's part here; its rules beside the event loop: a large set's
    // listing (and any expansion it has to read) takes seconds. The rules
    // as listed now are kept alive for it (the list is shared, not copied).
    QJsonObject summary = setSummary(*set);
    const QList<AbbreviationPtr> rules = set->list();
    QThreadPool::globalInstance()->start([summary = std::move(summary), rules, set,
                                          reply]() mutable {
        // The set's members as a JSON object, its last brace taken off for
        // the rules and their table, written as text.
        QByteArray answer = QJsonDocument(success(summary)).toJson(QJsonDocument::Compact);
        answer.chop(1);
        answer.reserve(answer.size() + rules.size() * 256);
        answer.append(",\"rules\":[");
        for (qsizetype i = 0; i < rules.size(); ++i) {
            // The end does not wait for a listing nobody will read: the
            // application object waits for every worker before it goes, and
            // a large set whose stored expansions are damaged takes long.
            if (i % 256 == 0 && foundation::endingRequested()) {
                return;
            }
            if (i > 0) {
                answer.append(',');
            }
            appendRuleSummary(answer, *rules[i]);
        }
        answer.append("],");
        appendJsonMember(answer, "ruleTable", ruleTableOf(rules));
        answer.append("}\n");
        summary = {};
        QCoreApplication* application = QCoreApplication::instance();
        if (application != nullptr) {
            // The set and its rules are let go on the main thread, where
            // sets and rules go.
            QMetaObject::invokeMethod(
                application,
                [reply, answer, set = std::move(set), rules = std::move(rules)] { reply(answer); },
                Qt::QueuedConnection);
        }
    });
    return true;
}

QByteArray handleRequestText(const QByteArray& text, SetStorage* storage) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QJsonObject answer;
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        answer = failure(QStringLiteral("the request is not a JSON object"));
    } else if (const auto extra = extraCommands().constFind(
                   document.object().value(QStringLiteral("command")).toString());
               extra != extraCommands().cend()) {
        // Commands of other homes do not need the set list.
        answer = extra.value()(document.object());
    } else if (storage == nullptr) {
        answer = failure(QStringLiteral("the set list is not ready"));
    } else {
        answer = handleCommand(document.object(), *storage);
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace SetScripting
