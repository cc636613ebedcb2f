#include "exchange/foreign/ArchiveImports.h"

#include "assistants/MarkerSyntax.h"
#include "exchange/ImportKinds.h"
#include "exchange/foreign/DatePatterns.h"
#include "exchange/foreign/ForeignCommon.h"
#include "exchange/foreign/SecureUnpack.h"
#include "foundation/LWPropertyList.h"
#include "foundation/Logger.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace exchange::foreign {

using namespace internal;

namespace {

constexpr qint64 maximumEntryFileBytes = 16LL * 1024 * 1024;

const DatePatternTable& unicodeDateTable() {
    static const DatePatternTable table = {
        {"yyyy", "{YYYY}"}, {"yy", "{YY}"},   {"MMMM", "{NN}"}, {"MMM", "{N}"},   {"MM", "{MM}"},
        {"EEEE", "{WW}"},   {"EEE", "{W}"},   {"EE", "{W}"},    {"dd", "{DD}"},   {"d", "{D}"},
        {"HH", "{h024}"},   {"H", "{h24}"},   {"hh", "{h012}"}, {"h", "{h12}"},   {"mm", "{m}"},
        {"ss", "{s}"},      {"a", "{a}"}};
    return table;
}

QString unitName(QChar unit) {
    switch (unit.unicode()) {
        case u'Y': return QStringLiteral("year");
        case u'M': return QStringLiteral("month");
        case u'D': return QStringLiteral("day");
        case u'h': return QStringLiteral("hour");
        case u'm': return QStringLiteral("minute");
        default: return QStringLiteral("second");
    }
}

// Reads a whole folder of unpacked (or in-place) files; each reader sees the
// relative path and the file's bytes.
template <typename Visit>
void visitFiles(const QString& folder, const QStringList& suffixes, Visit visit) {
    const QDir base(folder);
    for (const QString& relative : regularFilesBelow(folder)) {
        if (std::none_of(suffixes.begin(), suffixes.end(),
                         [&relative](const QString& suffix) { return relative.endsWith(suffix); })) {
            continue;
        }
        QString error;
        const std::optional<QByteArray> data = readRegularFile(base.filePath(relative), maximumFileBytes, &error);
        if (!data || data->size() > maximumEntryFileBytes) {
            continue;
        }
        visit(relative, *data);
    }
}

void addPhraseExpressEntries(const QVariantMap& map, AbbreviationSet& set, int depth) {
    if (depth > 64) {
        return;
    }
    const auto abbreviation = firstString(map, {"autotext", "Autotext", "abbreviation"});
    const QVariant content = firstValue(map, {"content", "Content", "phrase"});
    if (abbreviation && !abbreviation->isEmpty() && content.isValid()) {
        AbbreviationPtr rule = newRule(*abbreviation, MarkerSyntax::escapedBraces(content.toString()));
        rule->setCaseMeaning(Abbreviation::CaseMatch);
        if (const auto description = firstString(map, {"description", "Description"})) {
            rule->setComment(*description);
        }
        set.addAbbreviation(rule);
    }
    for (const QVariant& value : map) {
        if (value.typeId() == QMetaType::QVariantMap) {
            addPhraseExpressEntries(value.toMap(), set, depth + 1);
        } else if (value.typeId() == QMetaType::QVariantList) {
            for (const QVariant& element : value.toList()) {
                if (element.typeId() == QMetaType::QVariantMap) {
                    addPhraseExpressEntries(element.toMap(), set, depth + 1);
                }
            }
        }
    }
}

}  // namespace

QString translateUnicodeDateFormat(const QString& pattern) {
    return translateDatePattern(pattern, unicodeDateTable());
}

QString translateAlfredPlaceholders(const QString& text) {
    static const QRegularExpression placeholder(
        QStringLiteral(R"(\{cursor\}|\{clipboard\}|\{clip:0\}|\{snippet:([^}]+)\}|)"
                       R"(\{(date|time|datetime)(?::([^}+\-]*))?(?:\s*([+-]\d+[YMDhms]))?\})"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString out;
    out.reserve(text.size() + 16);
    qsizetype copied = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += MarkerSyntax::escapedBraces(text.mid(copied, match.capturedStart() - copied));
        copied = match.capturedEnd();
        const QString whole = match.captured(0);
        if (whole == QLatin1String("{cursor}")) {
            out += QStringLiteral("{^}");
        } else if (whole == QLatin1String("{clipboard}") || whole == QLatin1String("{clip:0}")) {
            out += QStringLiteral("{clip}");
        } else if (match.capturedStart(1) >= 0) {
            out += QStringLiteral("{\"") + MarkerSyntax::escapedBraces(match.captured(1)) + QStringLiteral("\"}");
        } else {
            const QString kind = match.captured(2);
            const QString offset = match.captured(4);
            QString unit;
            if (!offset.isEmpty()) {
                unit = unitName(offset.back());
                out += QStringLiteral("{{") + unit + QStringLiteral("Delta=") + offset.left(offset.size() - 1) +
                       QStringLiteral("}}");
            }
            if (match.capturedStart(3) >= 0) {
                out += translateUnicodeDateFormat(match.captured(3));
            } else if (kind == QLatin1String("date")) {
                out += QStringLiteral("{YYYY}-{MM}-{DD}");
            } else if (kind == QLatin1String("time")) {
                out += QStringLiteral("{h024}:{m}");
            } else {
                out += QStringLiteral("{YYYY}-{MM}-{DD} {h024}:{m}");
            }
            if (!offset.isEmpty()) {
                out += QStringLiteral("{{") + unit + QStringLiteral("Delta=0}}");
            }
        }
    }
    out += MarkerSyntax::escapedBraces(text.mid(copied));
    return out;
}

ImportedSets importAlfredSnippets(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "import Alfred snippets");
    UnpackedArchive unpacked;
    QString folder;
    if (QFileInfo(path).isDir()) {
        folder = path;  // a collection already unpacked: read in place
    } else {
        unpacked = unpackZip(path);
        if (!unpacked.ok()) {
            return ImportedSets::failure(unpacked.error);
        }
        folder = unpacked.folder();
    }
    QString prefix;
    QString suffix;
    const QFileInfo info(QDir(folder).filePath(QStringLiteral("info.plist")));
    if (info.isFile() && !info.isSymLink() && info.size() <= maximumEntryFileBytes) {
        const LWPropertyList::ReadResult read = LWPropertyList::readFile(info.filePath());
        if (read.value && read.value->typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = read.value->toMap();
            prefix = firstString(map, {"snippetkeywordprefix"}).value_or(QString());
            suffix = firstString(map, {"snippetkeywordsuffix"}).value_or(QString());
        }
    }
    AbbreviationSetPtr set = newSet(baseName(path));
    visitFiles(folder, {QStringLiteral(".json")}, [&](const QString&, const QByteArray& data) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError) {
            Logger::logWithLevel(Logger::Trace, "*** could not parse an Alfred JSON file at offset %@",
                                 error.offset);
            return;
        }
        if (!document.isObject() || !document.object().value(QStringLiteral("alfredsnippet")).isObject()) {
            return;
        }
        const QJsonObject snippet = document.object().value(QStringLiteral("alfredsnippet")).toObject();
        if (!snippet.contains(QStringLiteral("keyword")) || !snippet.contains(QStringLiteral("snippet"))) {
            return;
        }
        AbbreviationPtr rule =
            newRule(prefix + snippet.value(QStringLiteral("keyword")).toString() + suffix,
                    translateAlfredPlaceholders(snippet.value(QStringLiteral("snippet")).toString()));
        rule->setCaseMeaning(Abbreviation::CaseMatch);
        if (snippet.value(QStringLiteral("name")).isString()) {
            rule->setComment(snippet.value(QStringLiteral("name")).toString());
        }
        set->addAbbreviation(rule);
    });
    if (set->count() == 0) {
        return ImportedSets::failure(QStringLiteral("No Alfred snippets were found."));
    }
    ImportedSets result;
    result.sourceName = QStringLiteral("Alfred");
    result.sets.push_back(set);
    return result;
}

ImportedSets importPhraseExpressFile(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "import PhraseExpress");
    UnpackedArchive unpacked = unpackZip(path);
    if (!unpacked.ok()) {
        return ImportedSets::failure(unpacked.error);
    }
    AbbreviationSetPtr set = newSet(baseName(path));
    visitFiles(unpacked.folder(), {QStringLiteral(".xml"), QStringLiteral(".plist")},
               [&](const QString&, const QByteArray& data) {
                   const LWPropertyList::ReadResult read = LWPropertyList::read(data);
                   if (read.value && read.value->typeId() == QMetaType::QVariantMap) {
                       addPhraseExpressEntries(read.value->toMap(), *set, 0);
                   }
               });
    if (set->count() == 0) {
        return ImportedSets::failure(QStringLiteral("No PhraseExpress phrases were found."));
    }
    ImportedSets result;
    result.sourceName = QStringLiteral("PhraseExpress");
    result.sets.push_back(set);
    return result;
}

}  // namespace exchange::foreign
