#pragma once
// The output half of an expansion: once a rule has matched, its expansion is
// processed, cut into pieces, and turned into one ordered output program on
// the posting queue: remove the typed abbreviation (by selection or
// backspaces), type or paste each piece, put the cursor at its mark, chain a
// next expansion, and give the user's clipboard back. The program plays
// while the user's own keys are held; they follow it in the order typed.
//
// Slow work happens before the program starts and the keys are held: web
// pages are fetched and the user's clipboard is saved first, each with a time
// limit. Keys the user types during that preparation reach the application
// at once and cancel the expansion (nothing is deleted or inserted then),
// since the typed abbreviation is no longer at the caret.
#include <QImage>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "expansion/ExpansionRule.h"
#include "expansion/ExpansionText.h"
#include "keystroke/CursorReturn.h"
#include "keystroke/ExpansionPieces.h"
#include "keystroke/LWKeyGenerator.h"
#include "keystroke/LWPasteboardManager.h"
#include "keystroke/LWPostingQueue.h"
#include "keystroke/OutputSettings.h"
#include "keystroke/PrimarySelectionKeeper.h"

namespace keystroke {

// What the capture and decision hand to the output for one expansion.
struct ExpansionOutputRequest {
    ExpansionRule rule;
    // The typed text that matched (empty for a rule expanded by name).
    QString matchedPattern;
    // The whole-word terminator typed after the abbreviation; 0 for none.
    char16_t terminator = 0;
    // The terminator was held back and goes out again after the expansion.
    bool retypeTerminator = false;
    // Typed after the abbreviation before the keys were held: removed with
    // it (as backspaces before the expansion) and typed again after it.
    QString typedAfter;
    // The picture of a picture rule.
    QImage picture;
    // The set's "launch" option: the expansion's lines are files to open.
    int setLaunchOption = 0;
    // Quick search's suggestion match, removed for a rule expanded by name.
    std::int64_t suggestionMatchLength = 0;
    // The sound of the rule's set (its own, else the setting for sets of its
    // kind), played with the expansion unless the option "exp_sound" names
    // another; empty: none.
    QString expansionSound;
};

// The processed expansion and what the processor asked of the output.
struct ProcessedExpansion {
    ExpansionText text;
    // The cause when the processor cancelled (a form was cancelled, ...).
    std::optional<QString> cancellation;
    std::size_t backspacesFromScripts = 0;
    QMap<QString, QString> options;  // `exp_*` and `delay_*`
};

// Kinds of pieces that reach outside the expansion.
enum class OutputConsentKind { OpenFiles, PasteFiles, FetchAddresses };

// Everything of the desktop the output reaches through a seam.
struct ExpansionOutputEnvironment {
    // Processes the rule (the expansion processor in the application).
    std::function<ProcessedExpansion(const ExpansionRule&, const QString& pattern)> process;
    // The front application's settings, read at the start of each expansion.
    std::function<OutputSettings()> settings;
    // Whether the output can type a text now (layout and spare keycodes).
    std::function<bool(const QString&)> canTypeText;
    // Whether the rule's set may do this; asks the user the first time for a
    // trusted set, refuses for sets the user imported or subscribed to.
    std::function<bool(OutputConsentKind, const ExpansionRule&)> mayUse;
    // Fetches a web page with a time limit; `done` on the main thread with
    // the HTML, or nothing and the reason.
    std::function<void(const QString& address, std::chrono::milliseconds limit,
                       std::function<void(std::optional<QByteArray>, QString)> done)>
        fetchWebPage;
    // Opens one line of a launching rule (a file, a file URL, a web address);
    // true when it opened.
    std::function<bool(const QString&)> open;
    std::function<bool(const QString& path)> pressMenuItem;
    // The path of the front application's Paste menu item, for applications
    // set to paste through their menu; nothing when there is none (or no
    // accessibility backend), and the paste key is used.
    std::function<std::optional<QString>()> pasteMenuPath;
    // A mouse button is down (a chained expansion is then cancelled).
    std::function<bool()> pointerButtonPressed;
    // Expands a rule by its abbreviation (the chained next expansion).
    std::function<bool(const QString&)> expandByName;
    std::function<void(const QString& sound)> playSound;
    // The rule was expanded (counted, recorded in the history), with the
    // length of its processed expansion.
    std::function<void(const ExpansionRule&, qsizetype expansionLength)> expanded;
    // How long ago the person last pressed a key (none: unknown).
    std::function<std::chrono::milliseconds()> sinceLastPersonKey;
    // Timers for the chained expansion's second wait (Qt's when empty).
    TimerFactory timers;
};

class ExpansionOutput {
  public:
    static constexpr std::chrono::milliseconds kWebPageLimit{3000};

    ExpansionOutput(LWPostingQueue& queue, LWPasteboardManager& pasteboard,
                    ExpansionOutputEnvironment environment);
    ~ExpansionOutput();

    // Starts the output of one expansion. `done` hears whether it was
    // carried out (or skipped as identical to the typed text) once the
    // program is queued, false when nothing was done (no rule, cancelled by
    // the processor or by the user's typing, the clipboard could not be
    // saved for a paste). It may be called before this returns.
    void expandAbbreviation(const std::optional<ExpansionOutputRequest>& request,
                            std::function<void(bool)> done = {});
    // The user typed or clicked while the expansion was being prepared.
    void userInputDuringPreparation();
    // Text typed on after the abbreviation reached the window before the
    // output began (keys that no hold keeps), while the expansion was
    // prepared or its program waited to begin (for the primary selection's
    // read): the program deletes it first and types it again after the
    // expansion. False once the output has begun, or for a rule expanded by
    // name.
    bool takeAlongBeforeOutput(const QString& typed);
    // After a program played, keys typed on where no hold keeps them had
    // landed among its keys: `backspaces` and `text` put the window's text
    // in order. False when something still plays or the text cannot be
    // typed.
    bool mendTypedOn(int backspaces, const QString& text);
    bool isPreparing() const { return preparing_ != nullptr; }
    void cancelAbbreviationSequence() { cancelSequence_ = true; }

    // Options of the expansion in progress (the processor's, through the
    // host glue).
    void clearExpansionOptions() { options_.clear(); }
    void setExpansionOption(const QString& key, const std::optional<QString>& value);
    std::optional<QString> expansionOptionForKey(const QString& key) const;

    const QString& lastExpansionStringResult() const { return lastResult_; }
    const CursorMove& cursorMove() const { return cursorMove_; }
    const PieceList& lastPieces() const { return lastPieces_; }

    // The sink's fallback while a program plays: a text part that the layout
    // can no longer type (it changed after the expansion was cut) is pasted
    // in its place, next, the user's clipboard saved first (with the usual
    // limits, while the keys stay held) and given back after. When the
    // clipboard cannot be saved the rest of the expansion is left out (a
    // text with a hole in it would be worse), and the part counted.
    void pasteWhilePlaying(const QString& text);
    std::size_t lostTextParts() const { return lostTextParts_; }

    // Splits the line list of a launching rule and opens each line in turn
    // (a file, a file URL, an address that looks like a host name).
    void launchFile(const QString& lines);

  private:
    struct Preparation;
    struct TakenAlong {
        QString text;
        // The abbreviation's backspaces are going out: a key that reaches
        // the window now sits among them, and one more backspace takes it.
        bool removing = false;
        // The output's first key after the removal went out: nothing more
        // is taken along.
        bool begun = false;
    };
    void prepare(std::shared_ptr<Preparation> preparation);
    void finishPreparation(const std::shared_ptr<Preparation>& preparation);
    bool queueProgram(Preparation& preparation);
    // Queues the save of the primary selection and the wait for it.
    void queuePrimarySave(const OwnPrimaryTexts& own);
    void queuePrimaryRestore(double seconds);
    void queuePaste(ExpansionPiece& piece, const PieceClipboard& contents, Preparation& p);
    void expandNextAbbreviation(const QString& name, double delay, bool again);
    void giveBackHeldKeys();
    double optionSeconds(const char* key, double fallback) const;
    std::optional<bool> optionBool(const char* key) const;

    LWPostingQueue& queue_;
    LWPasteboardManager& pasteboard_;
    ExpansionOutputEnvironment environment_;
    LWKeyGenerator keys_;
    QMap<QString, QString> options_;
    QString lastResult_;
    qsizetype expansionLength_ = 0;
    CursorMove cursorMove_;
    PieceList lastPieces_;
    std::shared_ptr<Preparation> preparing_;
    // What the program queued last takes along, until its first key goes
    // out.
    std::shared_ptr<TakenAlong> waitingToBegin_;
    bool cancelSequence_ = false;
    std::unique_ptr<ManagerTimer> nextTimer_;
    std::size_t lostTextParts_ = 0;
    // The user's primary selection, which deleting by selection and pasting
    // with Shift+Insert change.
    std::unique_ptr<PrimarySelectionKeeper> primary_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The characters whose abbreviations are always removed with backspaces:
// right-to-left letters and combining marks.
bool mustRemoveWithBackspaces(const QString& pattern);

}  // namespace keystroke
