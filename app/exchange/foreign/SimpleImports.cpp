#include "exchange/foreign/SimpleImports.h"

#include "assistants/MarkerSyntax.h"
#include "exchange/ImportKinds.h"
#include "exchange/foreign/ForeignCommon.h"
#include "foundation/LWPropertyList.h"
#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"
#include "foundation/text/RtfCodec.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <unicode/uniset.h>

#include <utility>
#include <vector>

namespace exchange::foreign {

using namespace internal;

namespace {

std::optional<QVariantMap> readDictionary(const QString& path, QString& error) {
    const std::optional<QByteArray> data = readRegularFile(path, maximumFileBytes, &error);
    if (!data) {
        return std::nullopt;
    }
    const LWPropertyList::ReadResult read = LWPropertyList::read(*data);
    if (!read.value || read.value->typeId() != QMetaType::QVariantMap) {
        error = QStringLiteral("The file holds no property-list dictionary.");
        return std::nullopt;
    }
    return read.value->toMap();
}

bool endsInWordCharacter(const QString& abbreviation) {
    if (abbreviation.isEmpty()) {
        return false;
    }
    const char32_t last = abbreviation.back().isLowSurrogate() && abbreviation.size() > 1
                              ? QChar::surrogateToUcs4(abbreviation.at(abbreviation.size() - 2), abbreviation.back())
                              : abbreviation.back().unicode();
    return QMUtilities::wordCharacterSet().contains(static_cast<UChar32>(last));
}

// UTF-16 without a surrogate half that lacks its partner.
bool isWellFormedUtf16(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (text.at(i).isSurrogate()) {
            return false;
        }
    }
    return true;
}

AttributedString translateSimpleImportRuns(const AttributedString& text) {
    return translateFormatted(text, [](const QString& part, bool) { return translateTypeIt4MeText(part); });
}

}  // namespace

QString translateTypeIt4MeText(const QString& original) {
    static const std::vector<std::pair<QString, QString>> table = {
        {"%%", "%"},       {"%Y", "{YYYY}"}, {"%y", "{YY}"},   {"%B", "{NN}"},  {"%b", "{N}"},
        {"%m", "{MM}"},    {"%1m", "{M}"},   {"%A", "{WW}"},   {"%a", "{W}"},   {"%d", "{DD}"},
        {"%e", "{D}"},     {"%I", "{h12}"},  {"%1I", "{h12}"}, {"%H", "{h24}"}, {"%1H", "{h24}"},
        {"%M", "{m}"},     {"%1M", "{m}"},   {"%S", "{s}"},    {"%1S", "{s}"},  {"%p", "{a}"},
        {"%|", "{^}"},     {"%<", "{left}"}, {"%>", "{right}"}, {"%^", "{up}"}, {"%v", "{down}"},
        {"%+", ""},        {"%-", ""},       {QStringLiteral(u"\u21E5"), "\t"},
        {QStringLiteral(u"\u23CE"), "\r"},   {QStringLiteral(u"\u2318"), "{clip}"}};
    QString text = MarkerSyntax::escapedBraces(original);
    for (const auto& [marker, translation] : table) {
        text.replace(marker, translation);
    }
    return text;
}

QByteArray rtfInsideRtfd(const QByteArray& data) {
    const qsizetype start = data.indexOf("{\\rtf");
    if (start < 0) {
        return {};
    }
    int depth = 0;
    for (qsizetype i = start; i < data.size(); ++i) {
        const char c = data.at(i);
        if (c == '\\') {
            ++i;  // an escaped brace or backslash is text
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return data.mid(start, i + 1 - start);
        }
    }
    return {};
}

ImportedSets importTypeIt4MeFile(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "import TypeIt4Me");
    QString error;
    const std::optional<QVariantMap> root = readDictionary(path, error);
    if (!root) {
        return ImportedSets::failure(QStringLiteral("This is not a TypeIt4Me file. %1").arg(error));
    }
    if (!root->contains(QStringLiteral("Clippings"))) {
        return ImportedSets::failure(QStringLiteral("The TypeIt4Me file holds no clippings."));
    }
    AbbreviationSetPtr set = newSet(baseName(path));
    for (const QVariant& entry : root->value(QStringLiteral("Clippings")).toList()) {
        const QVariantMap clipping = entry.toMap();
        const QString abbreviation = firstString(clipping, {"Abbreviation"}).value_or(QString());
        std::optional<QString> expansion;
        if (const auto plain = firstString(clipping, {"Plain Text"})) {
            expansion = translateTypeIt4MeText(*plain);
        }
        AbbreviationPtr rule = newRule(abbreviation, expansion);
        rule->setCaseMeaning(Abbreviation::CaseIgnore);
        const QByteArray rtfd = clipping.value(QStringLiteral("RTFD")).toByteArray();
        if (!rtfd.isEmpty()) {
            const QByteArray rtf = rtfInsideRtfd(rtfd);
            if (!rtf.isEmpty()) {
                const RtfCodec::ReadResult read = RtfCodec::read(rtf);
                if (read.ok()) {
                    rule->setFormattedExpansionWithSavingBlob(translateSimpleImportRuns(read.text), true);
                    rule->setExpansionType(Abbreviation::FormattedType);
                }
            }
        }
        if (endsInWordCharacter(abbreviation)) {
            rule->setWholeWord(true);
        }
        set->addAbbreviation(rule);
    }
    ImportedSets result;
    result.sourceName = QStringLiteral("TypeIt4Me");
    result.sets.push_back(set);
    return result;
}

ImportedSets importSpellCatcherFile(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "import SpellCatcher");
    QString error;
    const std::optional<QVariantMap> root = readDictionary(path, error);
    if (!root) {
        return ImportedSets::failure(QStringLiteral("This is not a SpellCatcher export. %1").arg(error));
    }
    if (!root->contains(QStringLiteral("entries"))) {
        return ImportedSets::failure(QStringLiteral("The SpellCatcher export holds no entries."));
    }
    AbbreviationSetPtr set = newSet(baseName(path));
    for (const QVariant& value : root->value(QStringLiteral("entries")).toList()) {
        const QVariantMap entry = value.toMap();
        const auto abbreviation = firstString(entry, {"abbr", "abbreviation"});
        const auto expansion = firstString(entry, {"exp", "expansion"});
        if (!abbreviation || !expansion) {
            continue;
        }
        AbbreviationPtr rule = newRule(*abbreviation, MarkerSyntax::escapedBraces(*expansion));
        if (entry.value(QStringLiteral("exactCaseAbbrev")).toBool()) {
            rule->setCaseMeaning(Abbreviation::CaseApply);
        } else if (entry.value(QStringLiteral("expansionCaseAsIs")).toBool()) {
            rule->setCaseMeaning(Abbreviation::CaseMatch);
        } else {
            rule->setCaseMeaning(Abbreviation::CaseIgnore);
        }
        rule->setWholeWord(true);
        set->addAbbreviation(rule);
    }
    ImportedSets result;
    result.sourceName = QStringLiteral("SpellCatcher");
    result.sets.push_back(set);
    return result;
}

ImportedSets importTextSubstitutions(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "import text substitutions");
    QString error;
    const std::optional<QByteArray> data = readRegularFile(path, maximumTextSubstitutionsBytes, &error);
    if (!data) {
        return ImportedSets::failure(error);
    }
    const LWPropertyList::ReadResult read = LWPropertyList::read(*data);
    if (!read.value || read.value->typeId() != QMetaType::QVariantList) {
        return ImportedSets::failure(QStringLiteral("The file holds no list of text substitutions."));
    }
    AbbreviationSetPtr set = newSet(baseName(path));
    for (const QVariant& value : read.value->toList()) {
        if (value.typeId() != QMetaType::QVariantMap) {
            continue;
        }
        const QVariantMap entry = value.toMap();
        const auto shortcut = firstString(entry, {"shortcut"});
        const auto phrase = firstString(entry, {"phrase"});
        if (!shortcut || !phrase) {
            continue;
        }
        AbbreviationPtr rule = newRule(*shortcut, MarkerSyntax::escapedBraces(*phrase));
        rule->setCaseMeaning(Abbreviation::CaseIgnore);
        rule->setWholeWord(true);
        set->addAbbreviation(rule);
    }
    if (set->count() == 0) {
        return ImportedSets::failure(QStringLiteral("The file holds no text substitutions."));
    }
    ImportedSets result;
    result.sourceName = QStringLiteral("Text Substitutions");
    result.sets.push_back(set);
    return result;
}

ImportedSets importMicrosoftACLFile(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "import ACL");
    QString error;
    const std::optional<QByteArray> read = readRegularFile(path, maximumFileBytes, &error);
    if (!read) {
        return ImportedSets::failure(error);
    }
    const QByteArray& data = *read;
    const auto byte = [&data](qsizetype at) { return static_cast<quint32>(static_cast<unsigned char>(data.at(at))); };
    if (data.size() < 16) {
        return ImportedSets::failure(
            QStringLiteral("The autocorrect list is too short (%1 bytes) to hold its entry count.").arg(data.size()));
    }
    const bool bigEndian = byte(12) == 0 && byte(13) == 0;
    const quint64 count = bigEndian ? (byte(14) << 8 | byte(15))
                                    : (byte(12) | byte(13) << 8 | byte(14) << 16 | byte(15) << 24);
    Logger::logWithLevel(Logger::Trace, "will import %@ ACL items, %@-endian", count,
                         bigEndian ? "big" : "little");
    const auto number16 = [&](qsizetype at) {
        return bigEndian ? (byte(at) << 8 | byte(at + 1)) : (byte(at) | byte(at + 1) << 8);
    };
    QStringList strings;
    if (2 * count > 0 && data.size() >= 22) {
        qsizetype at = 20;
        quint64 records = 0;
        while (at < data.size() - 1 && records < 2 * count) {
            const qsizetype units = number16(at);
            if (at + 2 + 2 * units <= data.size()) {
                QByteArray bytes = data.mid(at + 2, 2 * units);
                QStringConverter::Encoding encoding =
                    bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE;
                if (bigEndian && bytes.startsWith("\xFF\xFE")) {
                    encoding = QStringConverter::Utf16LE;
                    bytes.remove(0, 2);
                } else if (bigEndian && bytes.startsWith("\xFE\xFF")) {
                    bytes.remove(0, 2);
                }
                QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
                const QString text = decoder.decode(bytes);
                strings.append(decoder.hasError() || !isWellFormedUtf16(text) ? QStringLiteral("??") : text);
            }
            ++records;
            at += 2 * units + 4;
        }
    }
    Logger::logWithLevel(Logger::Trace, "collected %@ strings from ACL", strings.size());
    AbbreviationSetPtr set = newSet(QFileInfo(path).fileName());
    for (qsizetype i = 0; i + 1 < strings.size(); i += 2) {
        const QString& abbreviation = strings.at(i);
        AbbreviationPtr rule = newRule(abbreviation, MarkerSyntax::escapedBraces(strings.at(i + 1)));
        const bool word = abbreviation.size() >= 2 && abbreviation.front().isLetterOrNumber() &&
                          abbreviation.back().isLetterOrNumber();
        rule->setCaseMeaning(word ? Abbreviation::CaseApply : Abbreviation::CaseMatch);
        rule->setWholeWord(word);
        set->addAbbreviation(rule);
    }
    ImportedSets result;
    result.sourceName = QStringLiteral("Microsoft Office");
    result.sets.push_back(set);
    return result;
}

}  // namespace exchange::foreign
