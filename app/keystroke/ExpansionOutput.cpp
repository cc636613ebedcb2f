#include "keystroke/ExpansionOutput.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "expansion/ExpansionDesktopHost.h"
#include "expansion/ExpansionMarks.h"
#include "expansion/HeldBackNotices.h"
#include "foundation/Logger.h"
#include "platform/TypingTrace.h"

namespace keystroke {

namespace {

constexpr int kDeleteKey = 51;
constexpr int kForwardDeleteKey = 117;
constexpr int kLeftArrow = 123;
constexpr int kReturnKey = 36;
constexpr int kPasteKey = 9;     // V
constexpr int kYankKey = 16;     // Y
constexpr int kInsertKey = 114;  // Help, Insert on PC keyboards
constexpr std::uint16_t kShift = 0x200;
constexpr std::uint16_t kControl = 0x1000;
constexpr std::uint16_t kCommand = 0x100;
constexpr int kCapsLockKey = 57;

std::int64_t scalarCount(const QString& text) {
    std::int64_t count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

bool isBackspaceCharacter(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range ranges[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x07EB, 0x07F3}, {0x135F, 0x135F}, {0x1DC0, 0x1DFF},
        {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x20D0, 0x20FF}, {0x2CEF, 0x2CF1},
        {0x2DE0, 0x2DFF}, {0x3099, 0x309A}, {0xA66F, 0xA672}, {0xA67C, 0xA67D}, {0xFE20, 0xFE2F}};
    for (const Range& range : ranges) {
        if (c >= range.first && c <= range.last)
            return true;
    }
    switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return true;
        default:
            return false;
    }
}

// The text a pasted piece puts on the clipboard (and the selection).
std::optional<QString> pastedPieceText(const PieceClipboard& piece) {
    platform::ClipboardContents all = piece.lazy;
    for (const auto& [type, bytes] : piece.immediate)
        all[type] = bytes;
    return ExpansionDesktopHost::plainTextOf(all);
}

}  // namespace

bool mustRemoveWithBackspaces(const QString& pattern) {
    const auto units = pattern.toUcs4();
    return std::ranges::any_of(units, [](uint c) { return isBackspaceCharacter(char32_t(c)); });
}

struct ExpansionOutput::Preparation {
    ExpansionOutputRequest request;
    OutputSettings settings;
    std::function<void(bool)> done;
    PieceList pieces;
    std::optional<QString> launchTarget;
    bool useSelection = false;
    std::int64_t deleteCount = 0;
    qsizetype patternLength = 0;
    int backspacesBefore = 0;
    std::size_t scriptBackspaces = 0;
    bool needsClipboard = false;
    bool forceClipboard = false;
    bool typeInsteadOfPaste = false;
    int outstanding = 0;
    bool cancelled = false;
    bool saveFailed = false;
    // Typed on after the abbreviation, in the window before the output
    // began: deleted first and typed again after the expansion.
    std::shared_ptr<ExpansionOutput::TakenAlong> takenAlong =
        std::make_shared<ExpansionOutput::TakenAlong>();
};

ExpansionOutput::ExpansionOutput(LWPostingQueue& queue, LWPasteboardManager& pasteboard,
                                 ExpansionOutputEnvironment environment)
    : queue_(queue), pasteboard_(pasteboard), environment_(std::move(environment)), keys_(queue) {
    primary_ = std::make_unique<PrimarySelectionKeeper>(
        pasteboard_.clipboard(), environment_.timers ? environment_.timers : qtTimerFactory());
    primary_->setSinceLastPersonKey(environment_.sinceLastPersonKey);
    // The restore sound plays through the desktop's player unless the
    // keeper has one of its own.
    if (environment_.playSound && !pasteboard_.options().playSound) {
        LWPasteboardManager::Options options = pasteboard_.options();
        options.playSound = environment_.playSound;
        pasteboard_.setOptions(std::move(options));
    }
}

ExpansionOutput::~ExpansionOutput() {
    *alive_ = false;
}

void ExpansionOutput::setExpansionOption(const QString& key, const std::optional<QString>& value) {
    if (value)
        options_.insert(key, *value);
    else
        options_.remove(key);
}

std::optional<QString> ExpansionOutput::expansionOptionForKey(const QString& key) const {
    const auto found = options_.constFind(key);
    if (found == options_.constEnd())
        return std::nullopt;
    return *found;
}

double ExpansionOutput::optionSeconds(const char* key, double fallback) const {
    if (const auto value = expansionOptionForKey(QString::fromLatin1(key))) {
        bool ok = false;
        const double seconds = value->toDouble(&ok);
        // Options come from set files too: "inf", "nan" or an hour would
        // hold the user's keys without end.
        if (ok && std::isfinite(seconds))
            return std::clamp(seconds, 0.0, 30.0);
    }
    return fallback;
}

std::optional<bool> ExpansionOutput::optionBool(const char* key) const {
    const auto value = expansionOptionForKey(QString::fromLatin1(key));
    if (!value)
        return std::nullopt;
    const QString v = value->trimmed().toLower();
    return v == QLatin1String("yes") || v == QLatin1String("true") || v.toInt() != 0;
}

void ExpansionOutput::userInputDuringPreparation() {
    if (preparing_ && !preparing_->cancelled) {
        Logger::logMessage(Logger::Trace,
                           QStringLiteral("expansion cancelled (user input during preparation)"));
        preparing_->cancelled = true;
    }
}

bool ExpansionOutput::takeAlongBeforeOutput(const QString& typed) {
    std::shared_ptr<TakenAlong> along = waitingToBegin_;
    if (preparing_ && !preparing_->cancelled)
        along = preparing_->patternLength > 0 ? preparing_->takenAlong : nullptr;
    if (!along || along->begun || typed.isEmpty()) {
        platform::typingTrace("not taken along: %s", !along         ? "no program"
                                                     : along->begun ? "begun"
                                                                    : "empty");
        return false;
    }
    along->text += typed;
    if (along->removing) {
        // It reached the window after some of the backspaces (which the
        // window applies in order, before or after it): one more each.
        KeyPacing pacing = LWKeyGenerator::currentPacing();
        pacing.bsPreDelay = -1;
        keys_.queue().postNext([&] { keys_.sendBackspaces(scalarCount(typed), pacing); });
    }
    Logger::logWithLevel(Logger::Trace,
                         "%lld characters typed on before the output are taken along",
                         static_cast<long long>(typed.size()));
    return true;
}

bool ExpansionOutput::mendTypedOn(int backspaces, const QString& text) {
    if (queue_.isPaused() || preparing_ || (backspaces <= 0 && text.isEmpty()))
        return false;
    if (!text.isEmpty() && environment_.canTypeText && !environment_.canTypeText(text))
        return false;
    Logger::logWithLevel(Logger::Trace, "keys typed on during the output put in order: %lld, %lld",
                         static_cast<long long>(backspaces), static_cast<long long>(text.size()));
    queue_.pauseEvents();
    keys_.sendBackspaces(backspaces, LWKeyGenerator::currentPacing());
    if (!text.isEmpty())
        keys_.sendString(text);
    queue_.resumeEvents();
    return true;
}

void ExpansionOutput::giveBackHeldKeys() {
    // A caller that paused the queue (holding the user's keys) before the
    // expansion gets them back when no program follows.
    if (queue_.isPaused() && queue_.numberOfGeneratedEvents() == 0)
        queue_.resumeEvents();
}

void ExpansionOutput::expandAbbreviation(const std::optional<ExpansionOutputRequest>& request,
                                         std::function<void(bool)> done) {
    const auto finish = [this, &done](bool result) {
        giveBackHeldKeys();
        if (done)
            done(result);
    };
    if (!request) {
        Logger::logMessage(Logger::Trace, QStringLiteral("no abbreviation"));
        finish(false);
        return;
    }
    if (preparing_) {
        Logger::logMessage(Logger::Info,
                           QStringLiteral("an expansion is still being prepared; skipped"));
        finish(false);
        return;
    }
    if (request->rule.expansionUnreadable) {
        // The database could not give the expansion back: deleting the
        // abbreviation to type nothing would lose what the user typed.
        HeldBackNotices::noteUnreadableExpansion(request->rule.abbreviation, request->rule.setUUID);
        giveBackHeldKeys();
        finish(false);
        return;
    }
    // A restore still pending from an earlier expansion takes place now.
    pasteboard_.performDelayedRestore();
    // The pieces decide between typing and pasting while the expansion is
    // cut, against this output's keyboard.
    StringPiece::setTypeabilityCheck(environment_.canTypeText);
    struct ClearCheck {
        ~ClearCheck() { StringPiece::setTypeabilityCheck({}); }
    } clearCheck;
    auto p = std::make_shared<Preparation>();
    p->request = *request;
    p->done = std::move(done);
    p->settings = environment_.settings ? environment_.settings() : OutputSettings{};
    pasteboard_.useOutputSettings(p->settings);
    const OutputSettings& settings = p->settings;
    const ExpansionRule& rule = p->request.rule;
    const QString& pattern = p->request.matchedPattern;
    p->deleteCount = scalarCount(pattern);
    p->patternLength = pattern.size();
    bool mustBackspace = settings.requiresBackspace || mustRemoveWithBackspaces(pattern);
    p->backspacesBefore = rule.backspacesBeforeExpansion;
    if (p->backspacesBefore != 0)
        mustBackspace = true;
    cursorMove_ = CursorMove{};
    QString resultText;

    if (rule.expansionType == ExpansionRule::picture) {
        if (!p->request.picture.isNull())
            p->pieces.push_back(std::make_shared<ImagePiece>(p->request.picture));
        p->useSelection = !mustBackspace && !settings.inBackspaceSituation;
    } else if (rule.expansionType == ExpansionRule::plainText ||
               rule.expansionType == ExpansionRule::formattedText) {
        options_.clear();
        ProcessedExpansion processed;
        if (environment_.process)
            processed = environment_.process(rule, pattern);
        else
            processed.text = ExpansionText(rule.expansionString);
        if (processed.cancellation) {
            Logger::logWithLevel(Logger::Trace, "expansion cancelled (%@)",
                                 *processed.cancellation);
            giveBackHeldKeys();
            if (p->done)
                p->done(false);
            return;
        }
        for (auto it = processed.options.cbegin(); it != processed.options.cend(); ++it)
            options_.insert(it.key(), it.value());
        p->scriptBackspaces = processed.backspacesFromScripts;
        if (optionBool("exp_backspace").value_or(false))
            mustBackspace = true;
        ExpansionText text = std::move(processed.text);
        const QString& limit = ExpansionMarks::bufferLimitMark();
        for (qsizetype at = text.string().indexOf(limit); at >= 0;
             at = text.string().indexOf(limit))
            text.remove(at, limit.size());
        qsizetype keep = 0;
        if (rule.expansionType == ExpansionRule::plainText && p->scriptBackspaces == 0 &&
            p->backspacesBefore == 0 && !rule.isHTML()) {
            if (text.string() == pattern) {
                Logger::logMessage(Logger::Trace,
                                   QStringLiteral("abbreviation=expansion; skipped"));
                giveBackHeldKeys();
                if (p->done)
                    p->done(true);
                return;
            }
            QString type = settings.optimizeExpansion.isEmpty() ? QStringLiteral("all")
                                                                : settings.optimizeExpansion;
            if (settings.inputMode)
                type = QStringLiteral("no");
            if (type != QLatin1String("no")) {
                const QString& t = text.string();
                const qsizetype n = std::min(t.size(), pattern.size());
                qsizetype common = 0;
                qsizetype space = 0;
                qsizetype special = 0;
                while (common < n && t[common] == pattern[common]) {
                    if (t[common] == u' ')
                        space = common + 1;
                    if (!t[common].isLetterOrNumber())
                        special = common + 1;
                    ++common;
                }
                keep = type == QLatin1String("space")     ? space
                       : type == QLatin1String("special") ? special
                                                          : common;
                if (keep > 0 && pattern[keep - 1].isHighSurrogate())
                    --keep;
                Logger::logWithLevel(Logger::Trace, "common part (%@) = %lld", type,
                                     static_cast<long long>(keep));
            }
        }
        resultText = text.string();
        if (p->scriptBackspaces != 0)
            mustBackspace = true;
        if (p->request.setLaunchOption >= 1) {
            p->launchTarget = text.string();
            p->useSelection = false;
        } else {
            const bool formatted =
                rule.expansionType == ExpansionRule::formattedText && !settings.forcePlainText;
            if (keep > 0) {
                p->deleteCount -= scalarCount(pattern.left(keep));
                text.remove(0, keep);
            }
            QString eol = formatted ? settings.eolKeyFormatted.value_or(QString())
                                    : settings.eolKeyPlain.value_or(QString());
            if (eol.isEmpty())
                eol = settings.eolKey.value_or(QString());
            if (!eol.isEmpty()) {
                if (eol.startsWith(u'{') && eol.endsWith(u'}'))
                    eol = ExpansionMarks::expansionSeparatorWithContent(eol.mid(1, eol.size() - 2));
                for (const char* lineBreak : {"\r\n", "\r", "\n"})
                    text.replaceAll(QString::fromLatin1(lineBreak), eol, 0, text.length());
            }
            addPiecesOfString(std::move(text), p->pieces, formatted,
                              rule.expansionType == ExpansionRule::plainText && rule.isHTML(),
                              settings, cursorMove_);
            p->useSelection = !p->pieces.empty() && p->pieces.front()->isStringPiece() &&
                              !mustBackspace && !settings.inBackspaceSituation;
        }
    } else {
        p->useSelection = !mustBackspace && !settings.inBackspaceSituation;
    }
    lastResult_ = resultText;
    lastPieces_ = p->pieces;
    expansionLength_ = resultText.size();

    // Whether the clipboard is needed, and what must be fetched first.
    const auto useClipboard = optionBool("exp_clipboard");
    if (useClipboard ? (*useClipboard || settings.contextRequiresClipboard)
                     : settings.contextRequiresClipboard) {
        p->needsClipboard = true;
        p->forceClipboard = true;
    } else {
        p->needsClipboard = std::ranges::any_of(
            p->pieces, [&](const auto& piece) { return piece->needsClipboard(settings); });
    }
    if (p->launchTarget) {
        p->needsClipboard = false;
        if (!environment_.mayUse || !environment_.mayUse(OutputConsentKind::OpenFiles, rule)) {
            // The abbreviation stays where it was typed: nothing was done.
            Logger::logMessage(Logger::Info, QStringLiteral("opening files refused for this set"));
            giveBackHeldKeys();
            if (p->done)
                p->done(false);
            return;
        }
    }
    preparing_ = p;
    prepare(p);
}

void ExpansionOutput::prepare(std::shared_ptr<Preparation> p) {
    const ExpansionRule& rule = p->request.rule;
    ++p->outstanding;  // the preparation itself
    auto alive = alive_;
    for (const auto& piece : p->pieces) {
        auto* special = dynamic_cast<SpecialPiece*>(piece.get());
        if (!special || !special->needsResolving())
            continue;
        const bool web = special->meaningKind() == SpecialPiece::Meaning::WebPage;
        const auto kind = web ? OutputConsentKind::FetchAddresses : OutputConsentKind::PasteFiles;
        if (!environment_.mayUse || !environment_.mayUse(kind, rule)) {
            special->refuse(web ? QStringLiteral("fetching addresses is not allowed for this set")
                                : QStringLiteral("pasting files is not allowed for this set"));
            continue;
        }
        if (special->meaningKind() == SpecialPiece::Meaning::File) {
            const QString path = special->target();
            if (QFileInfo::exists(path))
                special->resolveWith(fileContents(QFileInfo(path).absoluteFilePath()));
            else
                special->refuse(QStringLiteral("no such file"));
        } else if (special->meaningKind() == SpecialPiece::Meaning::ImageFile) {
            const QImage image(special->target());
            if (image.isNull())
                special->refuse(QStringLiteral("the picture file cannot be read"));
            else
                special->resolveWith(ImagePiece::imageContents(image));
        } else if (!environment_.fetchWebPage) {
            special->refuse(QStringLiteral("no web access"));
        } else {
            ++p->outstanding;
            const QString address = special->target();
            auto keepPiece = piece;
            environment_.fetchWebPage(
                address, kWebPageLimit,
                [this, alive, p, keepPiece, special, address](std::optional<QByteArray> html,
                                                              QString error) {
                    if (!*alive)
                        return;
                    if (html) {
                        special->resolveWith(webPageContents(*html, address));
                    } else {
                        Logger::logWithLevel(Logger::Info, "HTTP download error: %@", error);
                        special->resolveWith(plainTextContents(
                            QStringLiteral("Cannot get web page %1").arg(address)));
                    }
                    finishPreparation(p);
                });
        }
    }
    if (p->needsClipboard) {
        ++p->outstanding;
        pasteboard_.saveContents([this, alive, p](bool ok) {
            if (!*alive)
                return;
            p->saveFailed = !ok;
            finishPreparation(p);
        });
    }
    finishPreparation(p);
}

void ExpansionOutput::finishPreparation(const std::shared_ptr<Preparation>& p) {
    if (--p->outstanding > 0)
        return;
    if (preparing_ == p)
        preparing_.reset();
    const auto done = [this, &p](bool result) {
        if (!result)
            giveBackHeldKeys();
        if (p->done)
            p->done(result);
    };
    if (p->cancelled) {
        done(false);
        return;
    }
    if (p->saveFailed) {
        // Pasting now would lose the user's clipboard: type what can be
        // typed, else leave the abbreviation as it is.
        const bool typeable = std::ranges::all_of(p->pieces, [&](const auto& piece) {
            auto* text = dynamic_cast<StringPiece*>(piece.get());
            if (!piece->needsClipboard(p->settings) && !(p->forceClipboard && text))
                return true;
            return text && text->form() == StringPiece::Form::Plain &&
                   (!environment_.canTypeText || environment_.canTypeText(text->text().string()));
        });
        if (!typeable) {
            Logger::logMessage(Logger::Warning,
                               QStringLiteral("expansion skipped: the clipboard could not be "
                                              "saved and the expansion cannot be typed"));
            if (environment_.playSound)
                environment_.playSound(QStringLiteral("dialog-error"));
            done(false);
            return;
        }
        Logger::logMessage(Logger::Info,
                           QStringLiteral("the clipboard could not be saved: typing instead"));
        p->typeInsteadOfPaste = true;
        p->needsClipboard = false;
        p->forceClipboard = false;
    }
    const bool queued = queueProgram(*p);
    if (queued && p->patternLength > 0 && !p->takenAlong->begun)
        waitingToBegin_ = p->takenAlong;
    if (queued && environment_.expanded)
        environment_.expanded(p->request.rule, expansionLength_);
    done(queued);
}

void ExpansionOutput::queuePaste(ExpansionPiece& piece, const PieceClipboard& contents,
                                 Preparation& p) {
    const OutputSettings& s = p.settings;
    std::size_t lines = 0;
    if (s.trailingEOL)
        if (auto* text = dynamic_cast<StringPiece*>(&piece))
            lines = text->stripTrailingEmptyLines();
    PieceClipboard published = contents;
    if (lines > 0)
        if (auto* text = dynamic_cast<StringPiece*>(&piece))
            published = *text->clipboardContents(s, {});
    Logger::logWithLevel(Logger::Trace, "VKBUG - piece to clipboard: %@", piece.description());
    auto alive = alive_;
    const bool primaryToo = s.pasteWithShiftInsert && !s.emacs;
    // A receiver handles its keys in order: a paste before this one that it
    // has not read yet comes first, and must find its own contents.
    keys_.queue().postCondition(
        [this, alive] { return !*alive || !pasteboard_.publishedContentsUnread(); },
        s.deliveryTimeout);
    keys_.queue().postAction([this, alive, published, primaryToo] {
        if (*alive)
            pasteboard_.publish(published, primaryToo);
    });
    const double factor = s.pasteDelayFactor;
    const double pasteDelay = std::max(0.01, optionSeconds("delay_paste", s.pasteDelay) * factor);
    keys_.sendDelay(pasteDelay);
    std::optional<QString> menuPath;
    if (s.pasteViaMenu && environment_.pasteMenuPath && environment_.pressMenuItem)
        menuPath = environment_.pasteMenuPath();
    int key = kPasteKey;
    std::uint16_t modifiers = kControl;
    if (s.emacs) {
        key = kYankKey;
    } else if (primaryToo) {
        key = kInsertKey;
        modifiers = kShift;
    } else if (s.pasteWithShift) {
        modifiers |= kShift;
    }
    if (menuPath) {
        Logger::logMessage(Logger::Trace, QStringLiteral("=== paste menu command"));
        auto press = environment_.pressMenuItem;
        const QString path = *menuPath;
        keys_.queue().postAction([press, path] { press(path); });
        keys_.sendDelay(0.01);
        if (s.waitEvent) {
            keys_.queue().postDummyEventWithTimeout(0.1);
            keys_.sendDelay(0.01);
        }
    } else {
        if (s.waitEvent) {
            keys_.queue().postDummyEventWithTimeout(0.1);
            keys_.sendDelay(0.01);
        }
        Logger::logWithLevel(Logger::Trace, "*** paste key=%d modifiers=%x", key, int(modifiers));
        keys_.sendKeystroke(key, modifiers, 1);
        if (s.commandKeyAfterPaste)
            keys_.sendKeystroke(kCapsLockKey, modifiers, 1);
    }
    if (lines > 0) {
        const QString trailing = s.trailingEOL->toLower();
        if (trailing == QLatin1String("key"))
            keys_.sendKeystroke(kReturnKey, 0, std::int64_t(lines));
        else
            keys_.sendString(QString(
                qsizetype(lines), trailing == QLatin1String("cr") ? QChar(u'\r') : QChar(u'\n')));
    }
    keys_.sendDelay(0.01);
    keys_.queue().postDummyEventWithTimeout(0.18);
    keys_.sendDelay(0.01);
    keys_.queue().postCondition([this, alive] { return !*alive || pasteboard_.deliveredPromise(); },
                                s.deliveryTimeout);
    const double after = std::clamp(optionSeconds("delay_afterpaste", s.afterPasteDelay), 0.0, 2.0);
    if (after > 0)
        keys_.sendDelay(after);
}

bool ExpansionOutput::queueProgram(Preparation& p) {
    const OutputSettings& s = p.settings;
    // What each pasted piece puts on the clipboard, fixed now: a piece with
    // nothing to paste is left out, so its paste keystroke cannot insert
    // whatever the clipboard holds.
    std::vector<std::optional<PieceClipboard>> contents(p.pieces.size());
    PieceActions actions;
    actions.savedUserContents = [this] { return pasteboard_.savedContents(); };
    actions.pressMenuItem = environment_.pressMenuItem;
    for (std::size_t i = 0; i < p.pieces.size(); ++i) {
        ExpansionPiece& piece = *p.pieces[i];
        const bool pasted = !p.typeInsteadOfPaste && (piece.needsClipboard(s) ||
                                                      (p.forceClipboard && piece.isStringPiece()));
        if (pasted)
            contents[i] = piece.clipboardContents(s, actions);
    }

    queue_.pauseEvents();
    // On X11 a selection becomes the primary selection (what a middle click
    // pastes): deleting by selecting, and a terminal's Shift+Insert paste,
    // change it, so the user's is kept and put back afterwards.
    const std::int64_t removed =
        p.patternLength == 0 ? p.request.suggestionMatchLength : p.deleteCount;
    const bool keepsPrimary = pasteboard_.clipboard().hasPrimary();
    const bool selects =
        keepsPrimary && removed > 0 && !p.launchTarget &&
        (p.useSelection || (s.typeKeyBeforeBackspace == 0 && s.selectLastBeforeBackspace));
    const bool pastesPrimary =
        keepsPrimary && s.pasteWithShiftInsert && !s.emacs && !p.launchTarget &&
        std::ranges::any_of(contents, [](const auto& c) { return c.has_value(); });
    if (selects || pastesPrimary) {
        // What the expansion's own steps may leave as the selection: only
        // that is undone afterwards.
        OwnPrimaryTexts own;
        if (selects) {
            own.selected = p.request.matchedPattern + p.request.typedAfter;
            own.selectedLength = qsizetype(removed);
        }
        for (const std::optional<PieceClipboard>& piece : contents) {
            if (pastesPrimary && piece)
                if (const std::optional<QString> text = pastedPieceText(*piece);
                    text && !text->isEmpty())
                    own.pasted.push_back(*text);
        }
        queuePrimarySave(own);
    }
    // Removal of the typed abbreviation. Until its first key goes out, keys
    // typed on that reach the window are taken along: they go first, as
    // they follow the abbreviation there. (Every wait comes before that
    // moment, the backspaces' own too.) While only backspaces go out, a key
    // that reaches the window among them is taken along too, with a
    // backspace of its own; a removal by selection, or one that types a key
    // first, would be changed by it, and ends the taking along at once.
    const std::shared_ptr<TakenAlong> along = p.takenAlong;
    KeyPacing pacing = LWKeyGenerator::currentPacing();
    const double backspacesWait = pacing.bsPreDelay;
    pacing.bsPreDelay = -1;
    const auto ends = [this, along] {
        platform::typingTrace("removal ends");
        along->begun = true;
        along->removing = false;
        if (waitingToBegin_ == along)
            waitingToBegin_.reset();
    };
    const auto begins = [this, along, pacing, ends](bool onlyBackspaces) {
        keys_.queue().postAction([this, alive = alive_, along, pacing, ends, onlyBackspaces] {
            if (!*alive)
                return;
            platform::typingTrace("removal begins%s", onlyBackspaces ? " (backspaces)" : "");
            if (onlyBackspaces)
                along->removing = true;
            else
                ends();
            if (!along->text.isEmpty())
                keys_.queue().postNext(
                    [&] { keys_.sendBackspaces(scalarCount(along->text), pacing); });
        });
    };
    std::int64_t deleteCount = p.deleteCount;
    if (p.useSelection) {
        begins(false);
        if (p.patternLength > 0 && s.specialLastCharacter) {
            keys_.sendKeystroke(kLeftArrow, 0, 1);
            --deleteCount;
        }
        if (p.patternLength == 0)
            deleteCount = p.request.suggestionMatchLength;
        if (deleteCount > 0) {
            keys_.sendKeystroke(kLeftArrow, kShift, deleteCount);
            // Typing replaces a selection in every toolkit, a paste does not
            // (Tk's text and entry widgets insert at the cursor beside it on
            // X11): a selection the first piece would paste over is deleted
            // first, and Backspace deletes a selection everywhere.
            if (!p.pieces.empty() && contents.front().has_value())
                keys_.sendKeystroke(kDeleteKey, 0, 1);
        }
    } else {
        deleteCount += p.backspacesBefore;
        if (p.patternLength == 0)
            deleteCount = p.request.suggestionMatchLength;
        keys_.sendDelay(optionSeconds("delay_backspace", s.backspaceDelay));
        const bool keyFirst =
            deleteCount > 0 && (s.typeKeyBeforeBackspace != 0 || s.selectLastBeforeBackspace);
        if (!keyFirst && deleteCount + std::int64_t(p.scriptBackspaces) > 0)
            keys_.sendDelay(backspacesWait);
        begins(!keyFirst);
        if (keyFirst) {
            if (s.typeKeyBeforeBackspace != 0) {
                keys_.sendKeystroke(s.typeKeyBeforeBackspace, 0, 1);
                if (s.typeKeyBeforeBackspace != kDeleteKey &&
                    s.typeKeyBeforeBackspace != kForwardDeleteKey)
                    keys_.sendKeystroke(kDeleteKey, 0, 1);
            } else {
                keys_.sendKeystroke(kLeftArrow, kShift, 1);
            }
            // The application takes in what the first keys did.
            keys_.sendDelay(backspacesWait);
        }
        keys_.sendBackspaces(deleteCount + std::int64_t(p.scriptBackspaces), pacing);
        keys_.queue().postAction([alive = alive_, ends] {
            if (*alive)
                ends();
        });
    }

    if (p.launchTarget) {
        auto alive = alive_;
        const QString target = *p.launchTarget;
        keys_.queue().postAction([this, alive, target] {
            if (*alive)
                launchFile(target);
        });
    } else {
        if (const auto sound = expansionOptionForKey(QStringLiteral("exp_sound"))) {
            QString name = *sound;
            if (name.startsWith(u'"') && name.endsWith(u'"') && name.size() >= 2)
                name = name.mid(1, name.size() - 2);
            if (!name.isEmpty() && name.toLower() != QLatin1String("no") && environment_.playSound)
                environment_.playSound(name);
        } else if (!p.request.expansionSound.isEmpty() && environment_.playSound) {
            Logger::logWithLevel(Logger::Debug, "play expansion sound %@",
                                 p.request.expansionSound);
            environment_.playSound(p.request.expansionSound);
        }
        for (std::size_t i = 0; i < p.pieces.size(); ++i) {
            ExpansionPiece& piece = *p.pieces[i];
            Logger::logWithLevel(Logger::Trace, "VKBUG - piece: %@", piece.description());
            if (contents[i]) {
                queuePaste(piece, *contents[i], p);
            } else if (p.typeInsteadOfPaste && piece.isStringPiece() &&
                       (piece.needsClipboard(s) || p.forceClipboard)) {
                keys_.sendString(static_cast<StringPiece&>(piece).text().string());
            } else if (!piece.needsClipboard(s)) {
                piece.generateDirectInsertionEvents(keys_, actions);
            } else {
                Logger::logWithLevel(Logger::Info, "piece left out: nothing to paste (%@)",
                                     piece.description());
            }
        }
        generateCursorMove(cursorMove_, s, lastResult_, optionSeconds("delay_move", -1), keys_);
    }
    if (p.request.retypeTerminator && p.request.terminator != 0)
        keys_.sendString(QString(QChar(p.request.terminator)));
    if (!p.request.typedAfter.isEmpty())
        keys_.sendString(p.request.typedAfter);
    keys_.queue().postAction([this, alive = alive_, along] {
        if (*alive && !along->text.isEmpty())
            keys_.queue().postNext([&] { keys_.sendString(along->text); });
    });

    bool chained = false;
    if (const auto next = expansionOptionForKey(QStringLiteral("exp_next"))) {
        QString name = *next;
        if (name.startsWith(u'"')) {
            const qsizetype close = name.indexOf(u'"', 1);
            name = close > 0 ? name.mid(1, close - 1) : name.mid(1);
        }
        const double delay = std::clamp(optionSeconds("delay_next", 0.25), 0.01, 5.0);
        keys_.sendDelay(delay);
        cancelSequence_ = false;
        auto alive = alive_;
        keys_.queue().postAction([this, alive, name, delay] {
            if (*alive)
                expandNextAbbreviation(name, delay, true);
        });
        chained = true;
    }
    if (p.needsClipboard && !chained && !p.launchTarget) {
        keys_.sendDelay(
            std::max(0.01, optionSeconds("delay_paste", s.pasteDelay) * s.pasteDelayFactor));
        keys_.queue().postDummyEventWithTimeout(0.17);
        if (optionBool("exp_restore").value_or(true) && s.restoreClipboard) {
            const double delay = s.restoreDelay + s.extraRestoreDelay;
            auto alive = alive_;
            keys_.queue().postAction([this, alive, delay] {
                if (*alive)
                    pasteboard_.restoreSavedContentWithDelay(delay);
            });
        }
    }
    if (selects || pastesPrimary) {
        // A pasted selection comes back with the clipboard, just after it
        // (a terminal may ask for it late); a selected abbreviation once
        // the application has handled the keys.
        queuePrimaryRestore(pastesPrimary ? s.restoreDelay + s.extraRestoreDelay + 0.05
                                          : PrimarySelectionKeeper::settleSeconds);
    }
    queue_.resumeEvents();
    return true;
}

void ExpansionOutput::queuePrimarySave(const OwnPrimaryTexts& own) {
    auto alive = alive_;
    keys_.queue().postAction([this, alive, own] {
        if (*alive)
            primary_->save(own);
    });
    keys_.queue().postCondition([this, alive] { return !*alive || !primary_->isSaving(); },
                                PrimarySelectionKeeper::saveWaitSeconds);
}

void ExpansionOutput::queuePrimaryRestore(double seconds) {
    auto alive = alive_;
    keys_.queue().postAction([this, alive, seconds] {
        if (!*alive)
            return;
        // A terminal that pastes the selection late still finds the
        // expansion there (the clipboard's keeper bounds the wait).
        primary_->restoreAfter(
            seconds, [this, alive] { return *alive && pasteboard_.publishedContentsUnread(); });
    });
}

void ExpansionOutput::pasteWhilePlaying(const QString& text) {
    auto p = std::make_shared<Preparation>();
    p->settings = environment_.settings ? environment_.settings() : OutputSettings{};
    pasteboard_.useOutputSettings(p->settings);
    auto alive = alive_;
    auto saved = std::make_shared<std::optional<bool>>();
    // A save tries twice, each within the total limit.
    const platform::ClipboardSaveLimits& limits = pasteboard_.options().limits;
    const double limit = 2 * std::chrono::duration<double>(limits.total).count() + 0.3;
    Logger::logWithLevel(Logger::Trace,
                         "text part of %lld characters pasted: the layout cannot type it",
                         static_cast<long long>(text.size()));
    queue_.postNext([&] {
        queue_.postAction([this, alive, saved] {
            if (*alive)
                pasteboard_.saveContents([saved](bool ok) { *saved = ok; });
        });
        queue_.postCondition([saved] { return saved->has_value(); }, limit);
        queue_.postAction([this, alive, saved, text, p] {
            if (!*alive)
                return;
            if (!saved->value_or(false)) {
                // Typing on past the gap would leave a text with a hole in
                // it: the rest of the expansion is left out (the user's
                // keys still come back once the queue is idle).
                ++lostTextParts_;
                Logger::logWithLevel(Logger::Warning,
                                     "rest of the expansion left out: a part of %lld characters "
                                     "cannot be typed and the clipboard could not be saved to "
                                     "paste it",
                                     static_cast<long long>(text.size()));
                if (environment_.playSound)
                    environment_.playSound(QStringLiteral("dialog-error"));
                queue_.resetEventQueue();
                return;
            }
            queue_.postNext([this, alive, text, p] {
                StringPiece piece(ExpansionText(text), StringPiece::Form::Plain);
                const std::optional<PieceClipboard> contents =
                    piece.clipboardContents(p->settings, {});
                if (!contents) {
                    ++lostTextParts_;
                    queue_.resetEventQueue();
                    return;
                }
                const bool pastesPrimary = pasteboard_.clipboard().hasPrimary() &&
                                           p->settings.pasteWithShiftInsert && !p->settings.emacs;
                if (pastesPrimary) {
                    OwnPrimaryTexts own;
                    own.pasted.push_back(text);
                    queuePrimarySave(own);
                }
                queuePaste(piece, *contents, *p);
                const double delay = p->settings.restoreDelay + p->settings.extraRestoreDelay;
                if (p->settings.restoreClipboard) {
                    keys_.queue().postAction([this, alive, delay] {
                        if (*alive)
                            pasteboard_.restoreSavedContentWithDelay(delay);
                    });
                }
                if (pastesPrimary)
                    queuePrimaryRestore(delay + 0.05);
            });
        });
    });
}

void ExpansionOutput::expandNextAbbreviation(const QString& name, double delay, bool again) {
    if (environment_.pointerButtonPressed && environment_.pointerButtonPressed()) {
        Logger::logMessage(Logger::Trace,
                           QStringLiteral("canceling next abbreviation (mouse button pressed)"));
        return;
    }
    if (cancelSequence_) {
        Logger::logMessage(Logger::Trace,
                           QStringLiteral("canceling next abbreviation (user input)"));
        return;
    }
    if (again) {
        // The second wait is a timer of its own, so the checks run again
        // after it.
        if (!nextTimer_)
            nextTimer_ = environment_.timers ? environment_.timers() : qtTimerFactory()();
        auto alive = alive_;
        nextTimer_->start(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::duration<double>(delay)),
                          [this, alive, name] {
                              if (*alive)
                                  expandNextAbbreviation(name, 0, false);
                          });
        return;
    }
    if (environment_.expandByName)
        environment_.expandByName(name);
}

void ExpansionOutput::launchFile(const QString& lines) {
    for (const QString& raw : lines.split(u'\n')) {
        if (raw.isEmpty() || raw.front().unicode() <= 0x20)
            continue;
        QString line = raw;
        if (line == QLatin1String("~") || line.startsWith(QLatin1String("~/")))
            line = QDir::homePath() + line.mid(1);
        if (!environment_.open)
            return;
        if (environment_.open(line))
            continue;
        const bool hostLike =
            !line.contains(u' ') && line.contains(u'.') &&
            std::ranges::none_of(line, [](QChar c) { return c.unicode() < 0x20; });
        if (hostLike)
            environment_.open(QStringLiteral("http://") + line);
    }
}

}  // namespace keystroke
