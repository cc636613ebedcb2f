// The application's marker parser: one left-to-right scan over the text in
// place, in a collecting mode (first pass: only the keys of input fields) and
// an evaluating mode (second pass: every marker replaced).
#include <QTextDocument>

#include <unordered_map>
#include <vector>

#include "assistants/MarkerClassification.h"
#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionMarks.h"
#include "expansion/ExpansionProcessor.h"
#include "foundation/Logger.h"
#include "foundation/QMOptions.h"
#include "foundation/QMUtilities.h"
#include "foundation/text/StringExtensions.h"

// Finds matching braces in time linear in the text, however many braces
// stay unmatched. Markers are short, so each one is first matched by scanning
// forward from its "{"; once the scans together have read more than a few
// times the text (unmatched or deeply nested braces), one pass pairs every
// counting "{" with its "}" and the scans of double-brace markers at depth 1
// remember their answers. The parse reads its input unchanged (it writes a
// new text), so the table holds for the whole parse; so do the markers'
// contents it remembers (see evaluatedContent).
class ExpansionProcessor::BraceMatcher {
  public:
    explicit BraceMatcher(const QString& text) : original_(text) {}

    // Index just after the brace matching the "{" at `start`, or 0; the same
    // answer as findMatchingBraceIn for every "{" not followed by ".".
    qsizetype find(qsizetype start) {
        if (!tableBuilt_) {
            const qsizetype n = original_.size();
            if (scanned_ <= 4 * n + 256) {
                const qsizetype end = findMatchingBraceIn(original_, start);
                scanned_ += (end == 0 ? n : end) - start;
                return end;
            }
            buildTable();
        }
        return findOriginal(start);
    }

    // A marker's content evaluated without scripts, and whether evaluating
    // changed it.
    struct EvaluatedContent {
        ExpansionText text;
        bool changed = false;
    };

    // What the content of the marker at `start` evaluated to without
    // scripts, if it was evaluated so in this parse. The evaluating pass
    // does so to look for an include name that markers complete, and again
    // for the marker itself when scripts do not run; within one parse the
    // variables handed down are the same for every marker of the text, so
    // the answer is remembered rather than worked out again at every
    // enclosing marker (which took time doubling with every level of
    // nesting).
    const EvaluatedContent* evaluatedContent(qsizetype start) const {
        const auto found = evaluatedContents_.find(start);
        return found == evaluatedContents_.end() ? nullptr : &found->second;
    }
    // Remembers it; the reference stays valid for the whole parse.
    const EvaluatedContent& rememberEvaluatedContent(qsizetype start, EvaluatedContent content) {
        return evaluatedContents_.insert_or_assign(start, std::move(content)).first->second;
    }

    // The table's answer, for tests.
    qsizetype findWithTable(qsizetype start) {
        if (!tableBuilt_) {
            buildTable();
        }
        return findOriginal(start);
    }

  private:
    void buildTable() {
        const qsizetype n = original_.size();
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
        tableBuilt_ = true;
    }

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
    bool tableBuilt_ = false;
    qsizetype scanned_ = 0;
    std::vector<qsizetype> openMatch_;
    std::vector<qsizetype> walkMemo_;
    std::unordered_map<qsizetype, EvaluatedContent> evaluatedContents_;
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
            ends[static_cast<std::size_t>(s)] = matcher.findWithTable(s);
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
    // Without braces there is no marker and no escape: nothing to do.
    if (!text.string().contains(QLatin1Char('{')) && !text.string().contains(QLatin1Char('}'))) {
        return false;
    }
    // The scan reads the input as it was and writes the result to a new
    // text: inserted text is never scanned again, and no edit shifts the rest
    // of a long text.
    const ExpansionText source = text;
    BraceMatcher matcher(source.string());
    if (collection) {
        // Collecting only reads: the text stays as it is. (Hooks and {↩}
        // markers, which collecting would remove, are removed alike by the
        // evaluating pass.)
        ExpansionText sink = ExpansionText::discardingSink();
        parseRange(source, 0, source.length(), matcher, sink, variables, collection, runScripts);
        return false;
    }
    ExpansionText out;
    out.reserve(source.length());
    const bool changed = parseRange(source, 0, source.length(), matcher, out, variables, collection,
                                    runScripts);
    text = std::move(out);
    return changed;
}

namespace {

bool isQuoteCharacter(QChar c) {
    switch (c.unicode()) {
        case 0x22: case 0xAB: case 0xBB: case 0x201C: case 0x201D: case 0x201E: return true;
        default: return false;
    }
}

}  // namespace

bool ExpansionProcessor::parseRange(const ExpansionText& source, qsizetype from, qsizetype to,
                                    BraceMatcher& matcher, ExpansionText& out,
                                    const ExpansionVariables& variables, QStringList* collection,
                                    bool runScripts) {
    if (parseDepth_ >= maximumMarkerNesting) {
        Logger::logWithLevel(Logger::Trace, "markers nested deeper than %d stay as text",
                             maximumMarkerNesting);
        out.appendFrom(source, from, to - from);
        return false;
    }
    DepthGuard guard(parseDepth_);
    ExpansionServices& svc = services();
    const bool collecting = collection != nullptr;
    const QChar hook = ExpansionMarks::hookCharacter;
    const QString& in = source.string();
    // Where this parse's own text begins in `out`: a nested region without
    // a begin mark starts here, and an escape ".}" looks back no further.
    const qsizetype outStart = out.length();
    std::vector<qsizetype> nestStack;
    bool changed = false;

    const auto insertValue = [&](const QString& value, qsizetype markerStart) {
        out.append(value, source.isFormatted() ? source.formatAt(markerStart) : QTextCharFormat());
    };
    const auto skipLineBreak = [&](qsizetype at) {
        return at < to && isLineBreak(in.at(at)) ? at + 1 : at;
    };

    qsizetype i = from;
    while (i < to) {
        const QChar c = in.at(i);
        if (c != QLatin1Char('{') && c != QLatin1Char('}')) {
            qsizetype j = i + 1;
            while (j < to && in.at(j) != QLatin1Char('{') && in.at(j) != QLatin1Char('}')) {
                ++j;
            }
            out.appendFrom(source, i, j - i);
            i = j;
            continue;
        }
        if (c == QLatin1Char('{') && i + 1 < to && in.at(i + 1) == QLatin1Char('.')) {
            // The escape "{.": the "{" stays as text.
            out.appendFrom(source, i, collecting ? 2 : 1);
            changed = changed || !collecting;
            i += 2;
            continue;
        }
        if (c == QLatin1Char('}')) {
            // The escape ".}": the "." written just before goes.
            if (!collecting && out.length() > outStart && out.string().back() == QLatin1Char('.')) {
                out.truncate(out.length() - 1);
                changed = true;
            }
            out.appendFrom(source, i, 1);
            ++i;
            continue;
        }

        const qsizetype start = i;
        const bool isDouble = i + 1 < to && in.at(i + 1) == QLatin1Char('{');
        qsizetype n = matcher.find(i);
        if (n > to) {
            n = 0;  // the match lies outside this text
        }
        if (n == 0) {
            out.appendFrom(source, i, 1);
            ++i;
            continue;
        }

        // The marker, read in place; a hook before the closing brace joins
        // the line after the marker: the hook and one line feed after the
        // marker go, in both modes.
        const ExpansionText* markerSource = &source;
        qsizetype markerFrom = start;
        qsizetype markerLength = n - start;
        ExpansionText hooked;
        std::optional<BraceMatcher> hookedMatcher;
        qsizetype resume = n;
        const qsizetype closing = isDouble ? 2 : 1;
        const qsizetype hookAt = n - closing - 1;
        if (i + 3 < n && hookAt > i && in.at(hookAt) == hook &&
            !QStringView(in).mid(i).startsWith(QLatin1String("{key:"))) {
            hooked.appendFrom(source, start, hookAt - start);
            hooked.appendFrom(source, hookAt + 1, n - hookAt - 1);
            if (n < to && in.at(n) == QLatin1Char('\n')) {
                resume = n + 1;
            }
            markerSource = &hooked;
            markerFrom = 0;
            markerLength = hooked.length();
            hookedMatcher.emplace(hooked.string());
            changed = changed || !collecting;
        }
        i = resume;
        BraceMatcher& markerMatcher = hookedMatcher ? *hookedMatcher : matcher;
        const QStringView marker = QStringView(markerSource->string()).mid(markerFrom, markerLength);
        const auto keepMarker = [&] { out.appendFrom(*markerSource, markerFrom, markerLength); };

        if (isDouble) {
            const QString t = marker.mid(2, std::max<qsizetype>(0, markerLength - 4)).toString();
            if (collecting) {
                if (const std::optional<QString> key = inputMarkerWithString(t)) {
                    collection->append(*key);
                    parseString(*key, variables, collection, runScripts);
                } else if (t.startsWith(QLatin1String("--"))) {
                } else if (t.startsWith(QLatin1Char('#'))) {
                    svc.calculator->expressionResult(*this, t, {}, collection, runScripts);
                } else if (const std::optional<QString> name = variableNameAt(t, 0); name && *name == t) {
                } else {
                    parseAssignments(t, {}, collection, runScripts);
                }
                keepMarker();
                continue;
            }
            changed = true;
            if (const std::optional<QString> key = inputMarkerWithString(t)) {
                std::optional<QString> value = svc.inputForm->placeholderForKey(*key);
                if (value && svc.inputForm->placeholderNeedsPostprocessing(*key)) {
                    value = parseString(*value, variables, nullptr, runScripts);
                }
                insertValue(value.value_or(QString()), start);
            } else if (t.startsWith(QLatin1String("--"))) {
                // A comment disappears.
            } else if (t.startsWith(QLatin1Char('#'))) {
                insertValue(svc.calculator->expressionResult(*this, t, {}, nullptr, runScripts), start);
            } else if (const std::optional<QString> name = variableNameAt(t, 0); name && *name == t) {
                const auto found = variables.constFind(t);
                insertValue(found != variables.constEnd() ? *found : ExpansionContext::dictionary().value(t),
                            start);
            } else {
                // Assignments; a marker holding none disappears as well.
                handleDefinedVariables(parseAssignments(t, {}, nullptr, runScripts));
            }
            continue;
        }

        const QStringView content = marker.mid(1, markerLength - 2);
        const qsizetype contentFrom = markerFrom + 1;
        const qsizetype contentTo = markerFrom + markerLength - 1;
        const bool quoted = content.size() >= 3 && isQuoteCharacter(content.front()) &&
                            isQuoteCharacter(content.back()) &&
                            QMUtilities::stringInsideQuotes(content.toString()).has_value();
        if (collecting) {
            if (const qsizetype nameLength = svc.includes->includableNameLength(content)) {
                ExpansionText parameter =
                    markerSource->mid(contentFrom + nameLength, content.size() - nameLength);
                if (parameter.length() > 0 && (parameter.string().at(0) == QLatin1Char(' ') ||
                                               parameter.string().at(0) == QLatin1Char('\t'))) {
                    parameter.remove(0, 1);
                }
                parseExpansion(parameter, variables, collection, runScripts);
                keepMarker();
            } else if (quoted) {
                // A nested abbreviation left unresolved; its fields count.
                logParseContext(in, start);
                out.appendFrom(*markerSource, markerFrom, 1);
                parseRange(*markerSource, contentFrom, contentTo, markerMatcher, out, variables,
                           collection, runScripts);
                out.appendFrom(*markerSource, contentTo, 1);
            } else if (content.startsWith(ExpansionMarks::endOfNestedExpansionMark())) {
                if (!nestStack.empty()) {
                    nestStack.pop_back();
                }
                keepMarker();
            } else if (content == QStringView(&hook, 1)) {
                i = skipLineBreak(i);
            } else if (isBuiltInMarker(marker)) {
                // Built-in markers are only recognised here, never acted on:
                // the clipboard is read, and {X} cancels, when the text is
                // evaluated.
                keepMarker();
            } else {
                out.appendFrom(*markerSource, markerFrom, 1);
                parseRange(*markerSource, contentFrom, contentTo, markerMatcher, out, variables,
                           collection, runScripts);
                out.appendFrom(*markerSource, contentTo, 1);
            }
            continue;
        }

        // Evaluating mode. An include name is taken from the content as
        // written. Only when the text before the content's first marker may
        // begin a name is the content evaluated (without scripts) to find a
        // name that markers complete: evaluating every content twice would
        // run side effects twice. That evaluation is done once per marker
        // and parse: nested markers of this kind ("{/{/{/...}}}") would
        // otherwise each evaluate everything inside them again, doubling the
        // work with every level.
        qsizetype nameLength = svc.includes->includableNameLength(content);
        QString nameSource;
        const BraceMatcher::EvaluatedContent* evaluated = nullptr;
        if (nameLength > 0) {
            nameSource = content.left(nameLength).toString();
        } else {
            qsizetype firstBrace = 0;
            while (firstBrace < content.size() && content.at(firstBrace) != QLatin1Char('{') &&
                   content.at(firstBrace) != QLatin1Char('}')) {
                ++firstBrace;
            }
            if (firstBrace < content.size() &&
                svc.includes->isIncludableNamePrefix(content.left(firstBrace))) {
                evaluated = matcher.evaluatedContent(start);
                if (!evaluated) {
                    BraceMatcher::EvaluatedContent fresh;
                    fresh.changed = parseRange(*markerSource, contentFrom, contentTo, markerMatcher,
                                               fresh.text, variables, nullptr, false);
                    evaluated = &matcher.rememberEvaluatedContent(start, std::move(fresh));
                }
                nameLength = svc.includes->includableNameLength(evaluated->text.string());
                nameSource = evaluated->text.string().left(nameLength);
            }
        }
        if (nameLength > 0) {
            const qsizetype skip = std::min(nameLength, content.size());
            ExpansionText parameter = markerSource->mid(contentFrom + skip, content.size() - skip);
            if (parameter.length() > 0 && (parameter.string().at(0) == QLatin1Char(' ') ||
                                           parameter.string().at(0) == QLatin1Char('\t'))) {
                parameter.remove(0, 1);
            }
            // A set the user has not allowed fetches no address.
            if (!scriptsAllowed() && nameSource.compare(QLatin1String("/Url"), Qt::CaseInsensitive) == 0) {
                Logger::logWithLevel(Logger::Warning,
                                     "/Url refused: the rule's set is not trusted to fetch addresses");
                noteHeldBack();
                changed = true;
                continue;
            }
            out.append(svc.includes->includeResult(*this, nameSource, parameter, variables, nullptr,
                                                   runScripts));
            changed = true;
            continue;
        }
        if (content == ExpansionMarks::beginOfNestedExpansionMark()) {
            nestStack.push_back(out.length());
            changed = true;
            continue;
        }
        if (content.startsWith(ExpansionMarks::endOfNestedExpansionMark())) {
            closeNestedRegion(out, content.back(), nestStack, outStart);
            changed = true;
            continue;
        }
        if (content == QStringView(&hook, 1)) {
            i = skipLineBreak(i);
            changed = true;
            continue;
        }
        if (mayBeBuiltInMarker(marker)) {
            if (const std::optional<QString> value = markerValue(marker.toString(), true)) {
                insertValue(*value, start);
                changed = true;
                continue;
            }
        }
        // Unknown: the braces stay, the markers inside are evaluated (when
        // scripts do not run, as they were evaluated above).
        out.appendFrom(*markerSource, markerFrom, 1);
        if (evaluated && !runScripts) {
            out.append(evaluated->text);
            changed = evaluated->changed || changed;
        } else {
            changed = parseRange(*markerSource, contentFrom, contentTo, markerMatcher, out, variables,
                                 nullptr, runScripts) ||
                      changed;
        }
        out.appendFrom(*markerSource, contentTo, 1);
    }
    return changed;
}

void ExpansionProcessor::closeNestedRegion(ExpansionText& out, QChar last,
                                           std::vector<qsizetype>& nestStack, qsizetype outStart) {
    // The last character of the end mark's marker is the case code: 3 all
    // uppercase, 2 the first letter uppercase, another digit the first
    // letter lowercase.
    const int caseCode = last.isDigit() ? last.digitValue() : 0;
    qsizetype u = outStart;
    if (!nestStack.empty()) {
        u = std::min(nestStack.back(), out.length());
        nestStack.pop_back();
    }
    ExpansionText region = out.mid(u, out.length() - u);
    bool decoded = false;
    if (region.string().startsWith(ExpansionMarks::htmlPrefix()) && !rule_.isHTML()) {
        QString html = region.string().mid(ExpansionMarks::htmlPrefix().size());
        services().nesting->preprocessExpansionWithScript(*this, html);
        const QTextCharFormat format = region.formatAt(0);
        const QStringList families = format.fontFamilies().toStringList();
        if (!families.isEmpty()) {
            html += QStringLiteral("<style>body{font-family:'%1'; font-size:%2px;}></style>")
                        .arg(families.constFirst())
                        .arg(format.fontPointSize(), 0, 'f', 6);
        }
        region = ExpansionText::fromAttributedString(attributedFromHTML(html));
        decoded = true;
    }
    const QString before = region.string();
    if (caseCode == 3) {
        region = region.isFormatted()
                     ? ExpansionText::fromAttributedString(region.toAttributedString().uppercaseAttributedString())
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
    if (decoded || region.string() != before) {
        out.truncate(u);
        out.append(region);
    }
}

// --- Assignments ---------------------------------------------------------------

std::optional<QString> ExpansionProcessor::variableNameAt(const QString& text, qsizetype index) {
    // One reading of variable names for the editor, its assistants and here.
    return MarkerClassification::variableNameIn(text, index);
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
