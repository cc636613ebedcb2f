#include "exchange/foreign/TextExpanderImport.h"

#include "exchange/ImportKinds.h"
#include "exchange/foreign/ArchivedText.h"
#include "exchange/foreign/ForeignCommon.h"
#include "exchange/foreign/TextExpanderTranslation.h"
#include "foundation/LWPropertyList.h"
#include "foundation/Logger.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>

#include <algorithm>

namespace exchange::foreign {

using namespace internal;

namespace {

const QString sourceName = QStringLiteral("TextExpander");

QString scriptLanguage(qint64 type) {
    switch (type) {
        case 2: return QStringLiteral("AppleScript");
        case 3: return QStringLiteral("Shell");
        default: return QStringLiteral("JavaScript");
    }
}

int caseMeaningFromMode(const std::optional<qint64>& mode) {
    if (mode == 1) {
        return Abbreviation::CaseIgnore;
    }
    if (mode == 2) {
        return Abbreviation::CaseApply;
    }
    return Abbreviation::CaseMatch;
}

void addSnippets(const QVariantList& snippets, AbbreviationSet& set, const QSet<QString>* members,
                 ImportedSets& result) {
    for (const QVariant& entry : snippets) {
        if (entry.typeId() != QMetaType::QVariantMap) {
            continue;
        }
        const QVariantMap snippet = entry.toMap();
        if (members && !members->contains(snippet.value(QStringLiteral("uuidString")).toString())) {
            continue;
        }
        const QString abbreviation = firstString(snippet, {"Abbreviation", "abbreviation"}).value_or(QString());
        const std::optional<QString> plain = firstString(snippet, {"Plain Text", "plainText"});
        const QVariant formatted = firstValue(snippet, {"Formatted Text", "richText"});
        const std::optional<qint64> mode = integerValue(firstValue(snippet, {"Mode", "abbreviationMode"}));
        const qint64 type = integerValue(snippet.value(QStringLiteral("snippetType"))).value_or(0);
        const bool script = type >= 2 && type <= 4 && plain.has_value();

        std::optional<QString> expansion;
        if (script) {
            QString body = *plain;
            while (body.endsWith(u'\n')) {
                body.chop(1);
            }
            expansion = QStringLiteral("{/") + scriptLanguage(type) + u'\n' + body + QStringLiteral("\n}");
        } else if (plain) {
            expansion = translateTEText(*plain);
        }
        AbbreviationPtr rule = newRule(abbreviation, expansion);
        rule->setCaseMeaning(caseMeaningFromMode(mode));
        if (type < 2 && formatted.typeId() == QMetaType::QByteArray && !formatted.toByteArray().isEmpty()) {
            Logger::logWithLevel(Logger::Trace, "formatted text of %@ bytes", formatted.toByteArray().size());
            if (const auto text = attributedStringFromArchive(formatted.toByteArray())) {
                rule->setFormattedExpansionWithSavingBlob(translateTEText(*text), true);
                rule->setExpansionType(Abbreviation::FormattedType);
            } else {
                Logger::logWithLevel(Logger::Trace, "formatted text not read, the plain text stays");
            }
        }
        if (const auto label = firstString(snippet, {"label"}); label && !label->isEmpty()) {
            rule->setComment(*label);
        }
        set.addAbbreviation(rule);
        if (script) {
            switchOffScriptRule(result, set, *rule);
        }
    }
}

void importGenerations(const QString& path, const QVariantList& snippets, const QVariantList& groups,
                       ImportedSets& result) {
    if (groups.isEmpty()) {
        AbbreviationSetPtr set = newSet(baseName(path));
        addSnippets(snippets, *set, nullptr, result);
        result.sets.push_back(set);
        return;
    }
    for (const QVariant& entry : groups) {
        const QVariantMap group = entry.toMap();
        const QString name = group.value(QStringLiteral("name")).typeId() == QMetaType::QString
                                 ? group.value(QStringLiteral("name")).toString()
                                 : baseName(path);
        QSet<QString> members;
        for (const QVariant& uuid : group.value(QStringLiteral("snippetUUIDs")).toList()) {
            members.insert(uuid.toString());
        }
        AbbreviationSetPtr set = newSet(name);
        addSnippets(snippets, *set, &members, result);
        result.sets.push_back(set);
    }
}

}  // namespace

ImportedSets importTextExpanderFile(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "import TextExpander settings");
    QString error;
    const std::optional<QByteArray> data = readRegularFile(path, maximumFileBytes, &error);
    if (!data) {
        return ImportedSets::failure(error);
    }
    const LWPropertyList::ReadResult read = LWPropertyList::read(*data);
    if (!read.value || read.value->typeId() != QMetaType::QVariantMap) {
        return ImportedSets::failure(
            QStringLiteral("This is not a TextExpander settings file: it holds no property-list dictionary."));
    }
    const QVariantMap root = read.value->toMap();
    ImportedSets result;
    result.sourceName = sourceName;
    const auto list = [&root](const char* key) { return root.value(QString::fromLatin1(key)).toList(); };
    const auto has = [&root](const char* key) { return root.contains(QString::fromLatin1(key)); };
    if (has("snippetsTE3")) {
        importGenerations(path, list("snippetsTE3"), has("groupsTE3") ? list("groupsTE3") : list("groupsTE2"),
                          result);
        return result;
    }
    if (has("snippetsTE2")) {
        importGenerations(path, list("snippetsTE2"), list("groupsTE2"), result);
        return result;
    }
    if (!has("Snippets") && !has("snippetPlists")) {
        return ImportedSets::failure(QStringLiteral("The TextExpander file holds no snippets."));
    }
    const QString name = root.value(QStringLiteral("name")).typeId() == QMetaType::QString
                             ? root.value(QStringLiteral("name")).toString()
                             : baseName(path);
    AbbreviationSetPtr set = newSet(name);
    addSnippets(has("Snippets") ? list("Snippets") : list("snippetPlists"), *set, nullptr, result);
    addSnippets(list("Remote Snippets"), *set, nullptr, result);
    result.sets.push_back(set);
    return result;
}

ImportedSets importTextExpanderBundle(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "import TextExpander bundle");
    const QDir bundle(path);
    QStringList groupFiles;
    QDirIterator walk(path, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString relative = bundle.relativeFilePath(walk.next());
        if (relative.startsWith(QLatin1String("group_")) && relative.endsWith(QLatin1String(".xml"))) {
            groupFiles.append(relative);
        }
    }
    std::sort(groupFiles.begin(), groupFiles.end());
    ImportedSets result;
    result.sourceName = sourceName;
    for (const QString& relative : groupFiles) {
        ImportedSets group = importTextExpanderFile(bundle.filePath(relative));
        if (group.failed()) {
            Logger::logWithLevel(Logger::Warning, "TextExpander bundle: a group file cannot be read: %@", group.error);
            result.skipped.append(relative + QStringLiteral(": ") + group.error);
            continue;
        }
        for (auto& set : group.sets) {
            result.sets.push_back(std::move(set));
        }
        for (auto& named : group.switchedOff) {
            result.switchedOff.push_back(std::move(named));
        }
    }
    if (result.sets.empty()) {
        return ImportedSets::failure(QStringLiteral("The TextExpander bundle holds no readable group files."));
    }
    return result;
}

}  // namespace exchange::foreign
