#include "exchange/TextImporters.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QStringDecoder>
#include <QStringMatcher>

#include "exchange/ImportKinds.h"
#include "foundation/Logger.h"
#include "foundation/text/StringExtensions.h"

namespace exchange {
namespace {

TextExpanderCSVSeam& csvSeam() {
    static TextExpanderCSVSeam seam;
    return seam;
}

std::optional<QString> readText(const QString& path) {
    // Never hand a pipe or a huge file to the encoding guess.
    const qint64 size = regularFileSize(path);
    if (size < 0 || size > maxImportFileBytes) {
        return std::nullopt;
    }
    return StringExtensions::stringWithBestEncodingFromFile(path);
}

QString withLineFeeds(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

AbbreviationPtr makeRule(const QString& abbreviation, const QString& expansion, int caseMode, bool wholeWord) {
    AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(abbreviation, expansion);
    rule->setCaseMeaning(caseMode);
    rule->setWholeWord(wholeWord);
    return rule;
}

ImportedSets oneSet(const QString& name, const QList<AbbreviationPtr>& rules, const QString& source) {
    ImportedSets result;
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(name);
    if (!rules.isEmpty()) {
        // Ranks in file order, as adding them one by one would give; the set
        // is not in the list yet, so nothing is saved here.
        for (qsizetype i = 0; i < rules.size(); ++i) {
            rules[i]->setRank(static_cast<double>(i + 1));
        }
        set->setList(rules);
    }
    result.sets.push_back(set);
    result.sourceName = source;
    return result;
}

// A token directive's value: empty or "none" clears it.
std::optional<QString> tokenValue(const QString& rest) {
    if (rest.isEmpty() || rest.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    return rest;
}

// A token of the text format with its matcher, made once per directive
// rather than once per line.
struct Token {
    QString text;
    QStringMatcher matcher;
};
std::optional<Token> makeToken(const QString& rest) {
    const std::optional<QString> value = tokenValue(rest);
    if (!value) {
        return std::nullopt;
    }
    return Token{*value, QStringMatcher(*value)};
}

// The text with every occurrence of the token, left to right, replaced by
// the character (a copy of the text when it holds none).
QString withTokenReplaced(QStringView text, const std::optional<Token>& token, QChar with) {
    qsizetype at = token ? token->matcher.indexIn(text, 0) : -1;
    if (at < 0) {
        return text.toString();
    }
    QString replaced;
    replaced.reserve(text.size());
    qsizetype from = 0;
    while (at >= 0) {
        replaced.append(text.mid(from, at - from));
        replaced.append(with);
        from = at + token->text.size();
        at = token->matcher.indexIn(text, from);
    }
    replaced.append(text.mid(from));
    return replaced;
}

void replaceToken(QString& text, const std::optional<Token>& token, QChar with) {
    if (token && token->matcher.indexIn(text, 0) >= 0) {
        text = withTokenReplaced(text, token, with);
    }
}

}  // namespace

int caseModeFromString(const QString& text, int defaultValue) { return caseModeFromString(QStringView(text), defaultValue); }

int caseModeFromString(QStringView text, int defaultValue) {
    // The words the exports write, without a search.
    if (text == QLatin1String("ignore")) {
        return 1;
    }
    if (text == QLatin1String("match")) {
        return 0;
    }
    if (text.contains(QLatin1String("apply"), Qt::CaseInsensitive)) {
        return 2;
    }
    if (text.contains(QLatin1String("match"), Qt::CaseInsensitive)) {
        return 0;
    }
    if (text.contains(QLatin1String("ignore"), Qt::CaseInsensitive)) {
        return 1;
    }
    return defaultValue;
}

bool wholeWordFromString(const QString& text, bool defaultValue) {
    return wholeWordFromString(QStringView(text), defaultValue);
}

bool wholeWordFromString(QStringView text, bool defaultValue) {
    if (text == QLatin1String("whole")) {
        return true;
    }
    if (text.contains(QLatin1String("part"), Qt::CaseInsensitive)) {
        return false;
    }
    if (text.contains(QLatin1String("whole"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("word"), Qt::CaseInsensitive)) {
        return true;
    }
    if (text == QLatin1String("0")) {
        return false;
    }
    if (text == QLatin1String("1")) {
        return true;
    }
    return defaultValue;
}

QString setNameForImportPath(const QString& path) {
    return QFileInfo(path).completeBaseName();
}

// --- Text ----------------------------------------------------------------------------------------

QList<AbbreviationPtr> rulesFromText(const QString& rawText) {
    QList<AbbreviationPtr> rules;
    std::optional<Token> newlineToken, returnToken, tabToken;
    int caseMode = 0;
    bool wholeWord = false;
    // Lines and columns are views into the one text: a large file is not
    // copied line by line.
    const QString text = rawText.contains(QLatin1Char('\r')) ? withLineFeeds(rawText) : rawText;
    const QStringView all(text);
    rules.reserve(all.count(QLatin1Char('\n')) + 1);
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            end = all.size();
        }
        const QStringView line = all.mid(start, end - start);
        start = end + 1;
        const qsizetype firstTab = line.indexOf(QLatin1Char('\t'));
        if (firstTab < 0) {
            if (line.startsWith(QLatin1String("newline="))) {
                newlineToken = makeToken(line.mid(8).toString());
            } else if (line.startsWith(QLatin1String("return="))) {
                returnToken = makeToken(line.mid(7).toString());
            } else if (line.startsWith(QLatin1String("tab="))) {
                tabToken = makeToken(line.mid(4).toString());
            } else if (line.startsWith(QLatin1String("case="))) {
                caseMode = caseModeFromString(line.mid(5).toString(), caseMode);
            } else if (line.startsWith(QLatin1String("word="))) {
                wholeWord = wholeWordFromString(line.mid(5).toString(), wholeWord);
            }
            continue;
        }
        QStringView abbreviation = line.left(firstTab);
        QStringView expansionView;
        int ruleCase = caseMode;
        bool ruleWholeWord = wholeWord;
        if (!tabToken) {
            expansionView = line.mid(firstTab + 1);
        } else {
            // Columns: abbreviation, expansion, case words, whole-word words;
            // with exactly three, the third also gives the whole-word words.
            QStringView columns[4];
            qsizetype count = 0;
            qsizetype from = 0;
            while (true) {
                const qsizetype tab = line.indexOf(QLatin1Char('\t'), from);
                const QStringView column = line.mid(from, (tab < 0 ? line.size() : tab) - from);
                if (count < 4) {
                    columns[count] = column;
                }
                ++count;
                if (tab < 0) {
                    break;
                }
                from = tab + 1;
            }
            abbreviation = columns[0];
            expansionView = columns[1];
            if (count >= 3) {
                ruleCase = caseModeFromString(columns[2], caseMode);
            }
            if (count == 3) {
                ruleWholeWord = wholeWordFromString(columns[2], wholeWord);
            } else if (count >= 4) {
                ruleWholeWord = wholeWordFromString(columns[3], wholeWord);
            }
        }
        if (abbreviation.isEmpty() && expansionView.startsWith(QLatin1Char('+'))) {
            if (!rules.isEmpty()) {
                rules.last()->setComment(expansionView.mid(1).toString());
            }
            continue;
        }
        if (abbreviation.isEmpty() && expansionView.isEmpty()) {
            continue;
        }
        QString expansion = withTokenReplaced(expansionView, newlineToken, QLatin1Char('\n'));
        replaceToken(expansion, returnToken, QLatin1Char('\r'));
        replaceToken(expansion, tabToken, QLatin1Char('\t'));
        rules.append(makeRule(abbreviation.toString(), expansion, ruleCase, ruleWholeWord));
    }
    return rules;
}

ImportedSets importTextFile(const QString& path) {
    const std::optional<QString> text = readText(path);
    if (!text) {
        Logger::logWithLevel(Logger::Info, "*** no contents");
        return ImportedSets::failure(QStringLiteral("the file could not be read as text"));
    }
    return oneSet(setNameForImportPath(path), rulesFromText(*text), QStringLiteral("text"));
}

// --- CSV -------------------------------------------------------------------------------------------

std::optional<QString> CSVReader::nextField() {
    const qsizetype length = text_.size();
    const qsizetype p = position_;
    if (p >= length) {
        return std::nullopt;
    }
    const QChar c = text_.at(p);
    if (c == QLatin1Char('\n')) {
        position_ = p + 1;
        return std::nullopt;
    }
    if (c == separator_) {
        position_ = p + 1;
        return QString();
    }
    if (c == QLatin1Char('"')) {
        const qsizetype start = p + 1;
        bool escaped = false;
        for (qsizetype i = start; i < length; ++i) {
            if (text_.at(i) != QLatin1Char('"')) {
                continue;
            }
            if (i + 1 < length && text_.at(i + 1) == QLatin1Char('"')) {
                escaped = true;
                ++i;
                continue;
            }
            position_ = i + 1;
            if (position_ < length && text_.at(position_) == separator_) {
                ++position_;
            }
            QString content = text_.mid(start, i - start);
            if (escaped) {
                content.replace(QLatin1String("\"\""), QLatin1String("\""));
            }
            return content;
        }
        // No closing quote: everything after it would be one field. The file
        // is refused instead, naming the line the field starts on.
        unterminatedLine_ = static_cast<int>(QStringView(text_).left(p).count(QLatin1Char('\n'))) + 1;
        position_ = length;
        return std::nullopt;
    }
    qsizetype end = p;
    while (end < length && text_.at(end) != separator_ && text_.at(end) != QLatin1Char('\n')) {
        ++end;
    }
    QString field = text_.mid(p, end - p);
    position_ = (end < length && text_.at(end) == separator_) ? end + 1 : end;
    return field;
}

std::optional<QStringList> CSVReader::nextRecord() {
    if (position_ >= text_.size()) {
        return std::nullopt;
    }
    QStringList fields;
    while (std::optional<QString> field = nextField()) {
        fields.append(*field);
    }
    return fields;
}

QChar csvSeparator(const QString& text) {
    auto smallestCount = [&text](QChar separator) {
        CSVReader reader(text, separator);
        reader.nextRecord();  // the first line does not count
        qsizetype smallest = 99;
        while (std::optional<QStringList> record = reader.nextRecord()) {
            smallest = std::min(smallest, record->size());
        }
        return smallest;
    };
    return smallestCount(QLatin1Char(';')) > smallestCount(QLatin1Char(',')) ? QLatin1Char(';')
                                                                              : QLatin1Char(',');
}

void setTextExpanderCSVSeam(TextExpanderCSVSeam seam) { csvSeam() = std::move(seam); }

CSVRules rulesFromCSV(const QString& rawText, const QString& fileName) {
    CSVRules result;
    const QString text = withLineFeeds(rawText);
    const QChar separator = csvSeparator(text);
    Logger::logWithLevel(Logger::Trace, "CSV separator: %@", QString(separator));
    QList<QStringList> records;
    CSVReader reader(text, separator);
    while (std::optional<QStringList> record = reader.nextRecord()) {
        records.append(*record);
    }
    if (reader.unterminatedQuoteLine() > 0) {
        result.error = QStringLiteral("line %1: a quoted field is not closed").arg(reader.unterminatedQuoteLine());
        return result;
    }
    const TextExpanderCSVSeam& seam = csvSeam();
    bool textExpanderForm = false;
    if (seam.installed()) {
        bool allThree = true;
        bool hit = false;
        for (const QStringList& record : records) {
            if (record.size() != 3) {
                allThree = false;
                break;
            }
            const QString& third = record[2];
            if (seam.expansionContainsMarker(record[1]) ||
                (!third.isEmpty() && third != QLatin1String("match") && third != QLatin1String("ignore") &&
                 third != QLatin1String("apply"))) {
                hit = true;
            }
        }
        textExpanderForm = allThree && hit && seam.askToTranslate(fileName);
    }
    for (const QStringList& record : records) {
        if (record.size() < 2) {
            continue;
        }
        if (textExpanderForm) {
            AbbreviationPtr rule = makeRule(record[0], seam.translate(record[1]), 0, false);
            if (!record[2].isEmpty()) {
                rule->setComment(record[2]);
            }
            result.rules.append(rule);
            continue;
        }
        const int caseMode = record.size() >= 3 ? caseModeFromString(record[2], 0) : 0;
        bool wholeWord = false;
        if (record.size() == 3) {
            wholeWord = wholeWordFromString(record[2], false);
        } else if (record.size() >= 4) {
            wholeWord = wholeWordFromString(record[3], false);
        }
        AbbreviationPtr rule = makeRule(record[0], record[1], caseMode, wholeWord);
        if (record.size() >= 5 && !record[4].isEmpty()) {
            rule->setComment(record[4]);
        }
        result.rules.append(rule);
    }
    return result;
}

ImportedSets importCSVFile(const QString& path) {
    const std::optional<QString> text = readText(path);
    if (!text) {
        Logger::logWithLevel(Logger::Info, "*** no contents");
        return ImportedSets::failure(QStringLiteral("the file could not be read as text"));
    }
    CSVRules read = rulesFromCSV(*text, QFileInfo(path).fileName());
    if (!read.error.isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "CSV file refused: %@", read.error);
        return ImportedSets::failure(read.error);
    }
    return oneSet(setNameForImportPath(path), read.rules, QStringLiteral("CSV"));
}

// --- ".auto" ---------------------------------------------------------------------------------------

std::optional<QList<AbbreviationPtr>> rulesFromAutoData(const QByteArray& data) {
    QList<AbbreviationPtr> rules;
    // UTF-16; the byte-order mark decides the byte order (big-endian without one).
    QStringConverter::Encoding encoding = QStringConverter::Utf16BE;
    QByteArray body = data;
    if (data.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
        body = data.mid(2);
    } else if (data.startsWith("\xFE\xFF")) {
        body = data.mid(2);
    }
    QStringDecoder decoder(encoding);
    const QString text = decoder.decode(body);
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QStringList lines = text.split(QLatin1String("\r\n"));
    if (lines.size() < 2) {
        lines = text.split(QLatin1Char('\r'));
        if (lines.size() < 2) {
            lines = text.split(QLatin1Char('\n'));
        }
    }
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 2 || (fields[0].isEmpty() && fields[1].isEmpty())) {
            continue;
        }
        const QString caseWord = fields.size() >= 3 ? fields[2] : QStringLiteral("apply");
        int caseMode = 2;
        if (caseWord == QLatin1String("match")) {
            caseMode = 0;
        } else if (caseWord == QLatin1String("ignore")) {
            caseMode = 1;
        }
        bool wholeWord = true;
        if (fields.size() >= 4) {
            bool ok = false;
            wholeWord = fields[3].toInt(&ok) == 1 && ok;
        }
        rules.append(makeRule(fields[0], fields[1], caseMode, wholeWord));
    }
    return rules;
}

ImportedSets importAutoFile(const QString& path) {
    const std::optional<QByteArray> data = readRegularFile(path);
    const std::optional<QList<AbbreviationPtr>> rules = data ? rulesFromAutoData(*data) : std::nullopt;
    if (!rules) {
        Logger::logWithLevel(Logger::Info, "*** no contents");
        return ImportedSets::failure(QStringLiteral("the file could not be read as UTF-16 text"));
    }
    return oneSet(setNameForImportPath(path), *rules, QStringLiteral("auto"));
}

// --- Picture folders ---------------------------------------------------------------------------------

ImportedSets importPictureFolder(const QString& folder) {
    static const QStringList pictureEndings = {QStringLiteral(".jpg"), QStringLiteral(".png"),
                                               QStringLiteral(".tif"), QStringLiteral(".tiff"),
                                               QStringLiteral(".pdf"), QStringLiteral(".icns")};
    QList<AbbreviationPtr> rules;
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString lower = entry.fileName().toLower();
        const bool picture = std::any_of(pictureEndings.cbegin(), pictureEndings.cend(),
                                         [&lower](const QString& ending) { return lower.endsWith(ending); });
        const qint64 size = regularFileSize(entry.filePath());
        if (!picture || size < 0 || size > maxImportFileBytes) {
            continue;
        }
        QImageReader reader(entry.filePath());
        const QImage image = reader.read();
        if (image.isNull()) {
            continue;
        }
        AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(entry.completeBaseName(), QString());
        rule->setCaseMeaning(1);
        rule->setWholeWord(false);
        rule->setPictureWithSavingBlob(image, true);
        rule->setExpansionType(Abbreviation::PictureType);
        rules.append(rule);
    }
    return oneSet(QFileInfo(QDir::cleanPath(folder)).fileName(), rules, QStringLiteral("folder"));
}

}  // namespace exchange
