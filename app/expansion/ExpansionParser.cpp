// The application's marker parser: one left-to-right scan over the text in
// place, in a collecting mode (first pass: only the keys of input fields) and
// an evaluating mode (second pass: every marker replaced).
#include <QTextDocument>

#include <vector>

#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionMarks.h"
#include "expansion/ExpansionProcessor.h"
#include "foundation/Logger.h"
#include "foundation/QMOptions.h"
#include "foundation/QMUtilities.h"
#include "foundation/text/StringExtensions.h"

// Finds matching braces in time linear in the text, however many braces
// stay unmatched. The table is built once per parse from the text as it was;
// the parser edits only at or before its scan position, so the rest of the
// text is the original shifted by the edits made so far. A question about a
// position inside edited text (which the parser does not ask) falls back to
// scanning.
class ExpansionProcessor::BraceMatcher {
  public:
    explicit BraceMatcher(const QString& text) : original_(text) {
        const qsizetype n = text.size();
        openMatch_.assign(static_cast<std::size_t>(n), -1);
        walkMemo_.assign(static_cast<std::size_t>(n), unknown);
        std::vector<qsizetype> stack;
        for (qsizetype p = 0; p < n; ++p) {
            if (countsAsOpen(p)) {
                stack.push_back(p);
            } else if (countsAsClose(p) && !stack.empty()) {
                openMatch_[static_cast<std::size_t>(stack.back())] = p;
                stack.pop_back();
            }
        }
    }

    // Index just after the matching brace of the "{" at `start` of the
    // current text, or 0.
    qsizetype find(const QString& current, qsizetype start) {
        if (start < suffixOriginal_ + delta_) {
            return findMatchingBraceIn(current, start);
        }
        const qsizetype result = findOriginal(start - delta_);
        return result == 0 ? 0 : result + delta_;
    }

    // The text [start, end) of the current text was replaced by one `change`
    // characters longer.
    void edited(qsizetype start, qsizetype end, qsizetype change) {
        (void)start;
        if (end > suffixOriginal_ + delta_) {
            suffixOriginal_ = end - delta_;
        }
        delta_ += change;
    }

  private:
    static constexpr qsizetype unknown = -2;

    bool countsAsOpen(qsizetype p) const {
        return original_.at(p) == QLatin1Char('{') && p + 1 < original_.size() &&
               original_.at(p + 1) != QLatin1Char('.');
    }
    bool countsAsClose(qsizetype p) const {
        return original_.at(p) == QLatin1Char('}') && (p == 0 || original_.at(p - 1) != QLatin1Char('.'));
    }

    qsizetype findOriginal(qsizetype s) {
        const qsizetype n = original_.size();
        if (s + 1 >= n) {
            return 0;
        }
        if (original_.at(s + 1) != QLatin1Char('{')) {
            const qsizetype match = openMatch_[static_cast<std::size_t>(s)];
            return match < 0 ? 0 : match + 1;
        }
        // A double-brace marker: the inner "{" brings the depth to 2 and back;
        // at depth 1 only "}}" closes.
        if (countsAsOpen(s + 1)) {
            const qsizetype match = openMatch_[static_cast<std::size_t>(s + 1)];
            return match < 0 ? 0 : walkAtDepthOne(match + 1);
        }
        return walkAtDepthOne(s + 2);
    }

    // Continues a double-brace marker's scan at depth 1 from p, with the
    // character before p as the previous one. The answer depends on p only,
    // so it is remembered for every position passed.
    qsizetype walkAtDepthOne(qsizetype p) {
        const qsizetype n = original_.size();
        std::vector<qsizetype> visited;
        qsizetype result = 0;
        while (true) {
            if (p >= n) {
                result = 0;
                break;
            }
            const qsizetype memo = walkMemo_[static_cast<std::size_t>(p)];
            if (memo != unknown) {
                result = memo;
                break;
            }
            visited.push_back(p);
            if (countsAsOpen(p)) {
                const qsizetype match = openMatch_[static_cast<std::size_t>(p)];
                if (match < 0) {
                    result = 0;
                    break;
                }
                p = match + 1;
                continue;
            }
            if (countsAsClose(p) && original_.at(p - 1) == QLatin1Char('}')) {
                result = p + 1;
                break;
            }
            ++p;
        }
        for (const qsizetype v : visited) {
            walkMemo_[static_cast<std::size_t>(v)] = result;
        }
        return result;
    }

    const QString original_;
    std::vector<qsizetype> openMatch_;
    std::vector<qsizetype> walkMemo_;
    qsizetype suffixOriginal_ = 0;
    qsizetype delta_ = 0;
};

qsizetype ExpansionProcessor::findMatchingBraceIn(const QString& text, qsizetype start) {
    const qsizetype length = text.size();
    qsizetype p = start + 1;
    if (p >= length) {
        return 0;
    }
    const QChar first = text.at(start + 1);
    int depth = 1;
    QChar previous = QLatin1Char(' ');
    while (true) {
        const QChar c = text.at(p);
        if (c == QLatin1Char('{')) {
            if (p + 1 < length && text.at(p + 1) != QLatin1Char('.')) {
                ++depth;
            }
        } else if (c == QLatin1Char('}') && previous != QLatin1Char('.')) {
            if (first == QLatin1Char('{')) {
                if (depth >= 2 || previous == QLatin1Char('}')) {
                    --depth;
                }
            } else {
                --depth;
            }
        }
        ++p;
        if (p >= length) {
            return depth == 0 ? p : 0;
        }
        previous = c;
        if (depth == 0) {
            return p;
        }
    }
}

std::vector<qsizetype> ExpansionProcessor::matchingBraceEnds(const QString& text) {
    BraceMatcher matcher(text);
    std::vector<qsizetype> ends(static_cast<std::size_t>(text.size()), 0);
    for (qsizetype s = 0; s < text.size(); ++s) {
        if (text.at(s) == QLatin1Char('{')) {
            ends[static_cast<std::size_t>(s)] = matcher.find(text, s);
        }
    }
    return ends;
}

std::optional<QString> ExpansionProcessor::inputMarkerWithString(const QString& text) {
    if (!text.startsWith(QLatin1Char('?'))) {
        return std::nullopt;
    }
    QString key = text;
    while (key.size() > 1 && (key.back().isSpace() || key.back() == QLatin1Char(':'))) {
        key.chop(1);
    }
    if (key.size() > 1 && key.at(1).isSpace()) {
        qsizetype j = 1;
        while (j < key.size() && key.at(j).isSpace()) {
            ++j;
        }
        key = QStringLiteral("?") + key.mid(j);
    }
    if (key == QLatin1String("?")) {
        return std::nullopt;
    }
    return key;
}

bool ExpansionProcessor::isFunctionName(const QString& text) {
    static const QStringList anyCase = {
        "/Url",    "/Lowercase", "/Uppercase", "/Capital", "/DecodeHTML", "/EncodeHTML",
        "/Length", "/Unicode",   "/Left",      "/Right",   "/Mid",        "/Repeat",
        "/Index",  "/Choose",    "/Count",     "/List",    "/Any",        "/Replace",
        "/Regex",  "/Extract",   "/Sort",      "/Case"};
    static const QStringList exact = {"/IncUpAll", "/IncUp1st", "/IncLo1st"};
    if (!text.startsWith(QLatin1Char('/'))) {
        return false;
    }
    return anyCase.contains(text, Qt::CaseInsensitive) || exact.contains(text);
}

bool ExpansionProcessor::isScriptLanguage(const QString& text) {
    static const QStringList languages = {"/AppleScript", "/JavaScript", "/Shell",   "/Swift",
                                          "/Perl",        "/PHP",        "/Python", "/Python2",
                                          "/Python3",     "/Ruby"};
    return text.startsWith(QLatin1Char('/')) && languages.contains(text, Qt::CaseInsensitive);
}

void ExpansionProcessor::logParseContext(const QString& text, qsizetype index) {
    if (!Logger::isEnabled(Logger::Trace)) {
        return;
    }
    const qsizetype from = std::max<qsizetype>(0, index - 10);
    const qsizetype to = std::min<qsizetype>(text.size(), index + 10);
    if (QMOptions::hasOption(QMOptions::logExpansion)) {
        Logger::logWithLevel(Logger::Trace, "parse context: %@ at %d: %@||%@", text,
                             static_cast<int>(index), text.mid(from, index - from),
                             text.mid(index, to - index));
    } else {
        Logger::logWithLevel(Logger::Trace, "parse context: length %d at %d", static_cast<int>(text.size()),
                             static_cast<int>(index));
    }
}

QString ExpansionProcessor::parseString(const QString& text, const ExpansionVariables& variables,
                                        QStringList* collection, bool runScripts) {
    ExpansionText copy(text);
    parseExpansion(copy, variables, collection, runScripts);
    return copy.string();
}

namespace {

// Counts how deep the parser has recursed.
class DepthGuard {
  public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

  private:
    int& depth_;
};

bool isLineBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

AttributedString attributedFromHTML(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return AttributedString::fromDocument(document);
}

}  // namespace

bool ExpansionProcessor::parseExpansion(ExpansionText& text, const ExpansionVariables& variables,
                                        QStringList* collection, bool runScripts) {
    if (parseDepth_ >= maximumMarkerNesting) {
        Logger::logWithLevel(Logger::Trace, "markers nested deeper than %d stay as text",
                             maximumMarkerNesting);
        return false;
    }
    // Without braces there is no marker and no escape: nothing to do.
    if (!text.string().contains(QLatin1Char('{')) && !text.string().contains(QLatin1Char('}'))) {
        return false;
    }
    DepthGuard guard(parseDepth_);
    ExpansionServices& svc = services();
    const bool collecting = collection != nullptr;
    const QChar hook = ExpansionMarks::hookCharacter;
    BraceMatcher matcher(text.string());
    std::vector<qsizetype> nestStack;
    bool changed = false;

    const auto edit = [&](qsizetype start, qsizetype length, const auto& replacement) {
        qsizetype newLength = 0;
        if constexpr (std::is_same_v<std::decay_t<decltype(replacement)>, ExpansionText>) {
            newLength = replacement.length();
        } else {
            newLength = replacement.size();
        }
        matcher.edited(start, start + length, newLength - length);
        text.replace(start, length, replacement);
    };
    // Deletes a {↩} marker with one line break after it.
    const auto deleteJoinMarker = [&](qsizetype i, qsizetype end) {
        qsizetype length = end - i;
        if (end < text.length() && isLineBreak(text.string().at(end))) {
            ++length;
        }
        edit(i, length, QString());
    };

    qsizetype i = 0;
    while (i < text.length()) {
        const QString& s = text.string();
        const QChar c = s.at(i);
        if (c == QLatin1Char('{') && i + 1 < s.size() && s.at(i + 1) == QLatin1Char('.')) {
            if (collecting) {
                i += 2;
            } else {
                edit(i + 1, 1, QString());
                changed = true;
                i += 1;
            }
            continue;
        }
        if (c == QLatin1Char('}') && i > 0 && s.at(i - 1) == QLatin1Char('.')) {
            if (collecting) {
                i += 1;
            } else {
                edit(i - 1, 1, QString());
                changed = true;
            }
            continue;
        }
        if (c != QLatin1Char('{')) {
            ++i;
            continue;
        }
        const bool isDouble = i + 1 < s.size() && s.at(i + 1) == QLatin1Char('{');
        qsizetype n = matcher.find(s, i);
        if (n == 0) {
            ++i;
            continue;
        }

        // A hook before the closing brace joins the line after the marker.
        const qsizetype closing = isDouble ? 2 : 1;
        if (i + 3 < n && n - closing - 1 > i && text.string().at(n - closing - 1) == hook &&
            !QStringView(text.string()).mid(i).startsWith(QLatin1String("{key:"))) {
            if (n < text.length() && text.string().at(n) == QLatin1Char('\n')) {
                edit(n, 1, QString());
            }
            edit(n - closing - 1, 1, QString());
            n -= 1;
        }

        if (isDouble) {
            const QString t = text.string().mid(i + 2, std::max<qsizetype>(0, n - i - 4));
            if (const std::optional<QString> key = inputMarkerWithString(t)) {
                if (collecting) {
                    collection->append(*key);
                    parseString(*key, variables, collection, runScripts);
                    i = n;
                } else {
                    std::optional<QString> value = svc.inputForm->placeholderForKey(*key);
                    if (value && svc.inputForm->placeholderNeedsPostprocessing(*key)) {
                        value = parseString(*value, variables, nullptr, runScripts);
                    }
                    const QString replacement = value.value_or(QString());
                    edit(i, n - i, replacement);
                    changed = true;
                    i += replacement.size();
                }
            } else if (t.startsWith(QLatin1String("--"))) {
                if (collecting) {
                    i = n;
                } else {
                    edit(i, n - i, QString());
                    changed = true;
                }
            } else if (t.startsWith(QLatin1Char('#'))) {
                const QString result =
                    svc.calculator->expressionResult(*this, t, {}, collection, runScripts);
                if (collecting) {
                    i = n;
                } else {
                    edit(i, n - i, result);
                    changed = true;
                    i += result.size();
                }
            } else if (const std::optional<QString> name = variableNameAt(t, 0); name && *name == t) {
                if (collecting) {
                    i = n;
                } else {
                    const auto found = variables.constFind(t);
                    const QString value = found != variables.constEnd()
                                              ? *found
                                              : ExpansionContext::dictionary().value(t);
                    edit(i, n - i, value);
                    changed = true;
                    i += value.size();
                }
            } else {
                ExpansionVariables assigned = parseAssignments(t, {}, collection, runScripts);
                if (collecting) {
                    i = n;
                } else {
                    handleDefinedVariables(std::move(assigned));
                    edit(i, n - i, QString());
                    changed = true;
                }
            }
            continue;
        }

        const QString marker = text.string().mid(i, n - i);
        const QString content = marker.mid(1, marker.size() - 2);
        if (collecting) {
            if (const qsizetype nameLength = svc.includes->includableNameLength(content)) {
                ExpansionText parameter = text.mid(i + 1 + nameLength, content.size() - nameLength);
                if (parameter.length() > 0 && (parameter.string().at(0) == QLatin1Char(' ') ||
                                               parameter.string().at(0) == QLatin1Char('\t'))) {
                    parameter.remove(0, 1);
                }
                parseExpansion(parameter, variables, collection, runScripts);
                i = n;
            } else if (QMUtilities::stringInsideQuotes(content)) {
                logParseContext(text.string(), i);
                ExpansionText inner = text.mid(i + 1, content.size());
                parseExpansion(inner, variables, collection, runScripts);
                i = n;
            } else if (content.startsWith(ExpansionMarks::endOfNestedExpansionMark())) {
                if (!nestStack.empty()) {
                    nestStack.pop_back();
                }
                i = n;
            } else if (content == QString(hook)) {
                deleteJoinMarker(i, n);
            } else {
                // Built-in markers are recognised without acting: the clipboard
                // is read, and {X} cancels, only when the text is evaluated.
                if (!isBuiltInMarker(marker)) {
                    ExpansionText inner = text.mid(i + 1, content.size());
                    parseExpansion(inner, variables, collection, runScripts);
                }
                i = n;
            }
            continue;
        }

        // Evaluating mode. An include name is taken from the content as
        // written; only a content that holds markers is evaluated (without
        // scripts) to find a name that markers produce.
        qsizetype nameLength = svc.includes->includableNameLength(content);
        QString nameSource = content;
        if (nameLength == 0 && content.contains(QLatin1Char('{'))) {
            nameSource = parseString(content, variables, nullptr, false);
            nameLength = svc.includes->includableNameLength(nameSource);
        }
        if (nameLength > 0) {
            ExpansionText parameter =
                text.mid(i + 1 + std::min(nameLength, content.size()),
                         std::max<qsizetype>(0, content.size() - nameLength));
            if (parameter.length() > 0 && (parameter.string().at(0) == QLatin1Char(' ') ||
                                           parameter.string().at(0) == QLatin1Char('\t'))) {
                parameter.remove(0, 1);
            }
            const ExpansionText result = svc.includes->includeResult(
                *this, nameSource.left(nameLength), parameter, variables, nullptr, runScripts);
            edit(i, n - i, result);
            changed = true;
            i += result.length();
            continue;
        }
        if (content == ExpansionMarks::beginOfNestedExpansionMark()) {
            nestStack.push_back(i);
            edit(i, n - i, QString());
            changed = true;
            continue;
        }
        if (content.startsWith(ExpansionMarks::endOfNestedExpansionMark())) {
            // The last character is the case code: 3 all uppercase, 2 first
            // letter uppercase, another digit first letter lowercase.
            const QChar last = content.back();
            const int caseCode = last.isDigit() ? last.digitValue() : 0;
            qsizetype u = 0;
            if (!nestStack.empty()) {
                u = nestStack.back();
                nestStack.pop_back();
            }
            u = std::min(u, i);
            ExpansionText region = text.mid(u, i - u);
            bool decoded = false;
            if (region.string().startsWith(ExpansionMarks::htmlPrefix()) && !rule_.isHTML()) {
                QString html = region.string().mid(ExpansionMarks::htmlPrefix().size());
                svc.nesting->preprocessExpansionWithScript(*this, html);
                const QTextCharFormat format = region.formatAt(0);
                if (!format.fontFamilies().toStringList().isEmpty()) {
                    html += QStringLiteral("<style>body{font-family:'%1'; font-size:%2px;}></style>")
                                .arg(format.fontFamilies().toStringList().constFirst())
                                .arg(format.fontPointSize(), 0, 'f', 6);
                }
                region = ExpansionText::fromAttributedString(attributedFromHTML(html));
                decoded = true;
            }
            const QString before = region.string();
            if (caseCode == 3) {
                region = region.isFormatted()
                             ? ExpansionText::fromAttributedString(
                                   region.toAttributedString().uppercaseAttributedString())
                             : ExpansionText(region.string().toUpper());
            } else if (caseCode > 0) {
                for (qsizetype k = 0; k < region.length(); ++k) {
                    const QString letter = region.string().mid(k, 1);
                    if (letter.toUpper() == letter.toLower()) {
                        continue;
                    }
                    const QString changedLetter = caseCode == 2 ? letter.toUpper() : letter.toLower();
                    if (changedLetter != letter) {
                        region.replace(k, 1, changedLetter);
                    }
                    break;
                }
            }
            qsizetype endMarker = i;
            if (decoded || region.string() != before) {
                edit(u, i - u, region);
                endMarker = u + region.length();
            }
            edit(endMarker, n - i, QString());
            changed = true;
            i = endMarker;
            continue;
        }
        if (content == QString(hook)) {
            deleteJoinMarker(i, n);
            changed = true;
            continue;
        }
        if (const std::optional<QString> value = markerValue(marker, true)) {
            edit(i, n - i, *value);
            changed = true;
            i += value->size();
            continue;
        }
        // Unknown: the braces stay, the markers inside are evaluated.
        ExpansionText inner = text.mid(i + 1, content.size());
        if (parseExpansion(inner, variables, nullptr, runScripts)) {
            edit(i + 1, content.size(), inner);
            changed = true;
            n = i + 2 + inner.length();
        }
        i = n;
    }
    return collecting ? false : changed;
}

// --- Assignments ---------------------------------------------------------------

std::optional<QString> ExpansionProcessor::variableNameAt(const QString& text, qsizetype index) {
    if (index < 0 || index >= text.size()) {
        return std::nullopt;
    }
    const auto isLetter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    const QChar first = text.at(index);
    if (!isLetter(first) && first != QLatin1Char('_')) {
        return std::nullopt;
    }
    qsizetype end = index;
    bool hasLowercase = false;
    while (end < text.size()) {
        const QChar c = text.at(end);
        if (!isLetter(c) && c != QLatin1Char('_') && !(c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            break;
        }
        hasLowercase = hasLowercase || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
        ++end;
    }
    if (!hasLowercase) {
        return std::nullopt;
    }
    return text.mid(index, end - index);
}

ExpansionVariables ExpansionProcessor::parseAssignments(const QString& text,
                                                        const ExpansionVariables& variables,
                                                        QStringList* collection, bool runScripts) {
    ExpansionVariables result = variables;
    ExpansionServices& svc = services();
    const bool collecting = collection != nullptr;
    const qsizetype length = text.size();
    const auto startsName = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_');
    };
    qsizetype p = 0;
    while (p < length) {
        while (p < length && text.at(p).unicode() <= 32) {
            ++p;
        }
        const std::optional<QString> name = variableNameAt(text, p);
        if (!name) {
            break;
        }
        p += name->size();
        if (p >= length) {
            break;
        }
        while (p < length && text.at(p).unicode() <= 32) {
            ++p;
        }
        if (p >= length || text.at(p) != QLatin1Char('=')) {
            break;
        }
        ++p;
        const qsizetype start = p;
        const QChar first = p < length ? text.at(p) : QChar();
        qsizetype end = length;
        int depth = 0;
        for (qsizetype q = p; q < length; ++q) {
            const QChar c = text.at(q);
            if (c == QLatin1Char('{')) {
                if (q + 1 < length && text.at(q + 1) == QLatin1Char('.')) {
                    ++q;
                    continue;
                }
                ++depth;
            } else if (c == QLatin1Char('}')) {
                if (depth > 0 && (q == 0 || text.at(q - 1) != QLatin1Char('.'))) {
                    --depth;
                }
            } else if (first == QLatin1Char('#') && c == QLatin1Char('(')) {
                ++depth;
            } else if (first == QLatin1Char('#') && c == QLatin1Char(')')) {
                if (depth > 0) {
                    --depth;
                }
            } else if (c == QLatin1Char(';') && depth == 0 && first != QLatin1Char('?') &&
                       q + 1 < length && startsName(text.at(q + 1))) {
                end = q;
                break;
            }
        }
        QString value = text.mid(start, end - start);
        if (const std::optional<QString> key = inputMarkerWithString(value)) {
            if (collecting) {
                collection->append(*key);
            } else {
                std::optional<QString> entered = svc.inputForm->placeholderForKey(*key);
                Logger::logWithLevel(Logger::Trace, "value for field of length %d has length %d",
                                     static_cast<int>(key->size()),
                                     static_cast<int>(entered ? entered->size() : -1));
                if (entered && svc.inputForm->placeholderNeedsPostprocessing(*key)) {
                    entered = parseString(*entered, variables, nullptr, runScripts);
                }
                if (entered) {
                    result.insert(*name, *entered);
                }
            }
        } else if (value.startsWith(QLatin1Char('#')) && !value.startsWith(QLatin1String("##"))) {
            result.insert(*name, svc.calculator->expressionResult(*this, value, result, collection,
                                                                 runScripts));
        } else {
            if (value.startsWith(QLatin1String("##"))) {
                value.remove(0, 1);
            }
            const QString parsed = parseString(value, result, collection, runScripts);
            if (!collecting) {
                result.insert(*name, parsed);
            }
        }
        p = end + 1;
    }
    return result;
}

std::optional<QString> ExpansionProcessor::handleDefinedVariables(ExpansionVariables values) {
    if (const auto bs = values.constFind(QStringLiteral("bs")); bs != values.constEnd()) {
        raiseBackspacesFromScripts(static_cast<std::size_t>(StringExtensions::unsingedIntegerValue(*bs)));
    }
    std::optional<QString> postProcessing;
    if (values.contains(QStringLiteral("postProcessing"))) {
        postProcessing = values.take(QStringLiteral("postProcessing"));
    }
    services().calculator->setVariablesFromStringDictionary(values);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // An empty value is a value: only a missing one removes a key.
        ExpansionContext::setContextObjectForKey(it.value().isNull() ? QString(QLatin1String(""))
                                                                     : it.value(),
                                                 it.key());
    }
    if (Logger::isEnabled(Logger::Trace)) {
        Logger::logMessage(Logger::Trace, QStringLiteral("assigned: ") + ExpansionContext::describeForLog(values));
    }
    return postProcessing;
}
