#pragma once
// What the expansion output needs to know of the front application for one
// expansion, read once when the expansion starts: how to remove the typed
// abbreviation, whether a text may be typed or must be pasted, how to paste,
// how the cursor moves by words and lines, and the pacing of each step. The
// values come from the per-application settings (with the "default" entry
// carrying the ones measured for X11) and the user's settings; tests fill
// the record directly.
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <optional>

class LWAppSettings;
class LWDefaults;

namespace keystroke {

struct OutputSettings {
    // Who is in front (its window class or executable, and its name).
    QString applicationIdentifier;
    QString applicationName;

    // --- Removing the abbreviation
    bool requiresBackspace = false;          // `backspace`, or an input method is active
    bool selectLastBeforeBackspace = false;  // `selectLast`
    int typeKeyBeforeBackspace = 0;          // `keyBeforeBS`
    bool specialLastCharacter = false;       // `lastSpecial`
    bool inBackspaceSituation = false;       // the focused element asks for backspaces
    bool contextRequiresClipboard = false;   // the focused element asks for pasting
    double backspaceDelay = 0;
    double eventDelay = 0;  // `cgEventDelay`
    QString optimizeExpansion = QStringLiteral("all");
    bool inputMode = false;  // an input method composes text: no common-prefix optimisation
    bool forcePlainText = false;
    std::optional<QString> eolKeyFormatted, eolKeyPlain, eolKey;

    // --- Typing or pasting a text
    bool quickExpansion = true;  // the user's "QuickExpansion"
    int directString = 0;        // longest text typed directly, in UTF-16 units
    std::optional<QString> directEOL;
    bool directTab = false;
    QString directException;
    bool directBeforePlainPaste = false;
    bool formattedHTML = true;  // formatted text is offered as HTML too

    // --- Cursor return
    bool wordJump = false;
    bool lineJump = false;
    bool paraJump = false;
    bool cocoaText = false;  // simulate the word jumps on a text document
    QString cocoaTextNoStop;
    QString wordPart;
    QString jumpStop;
    QVariantList jumpStopRanges;
    bool specialNumParts = false;
    bool quoteInWord = false;
    bool upRightAcrossLineBreak = false;
    double moveDelay = 0;

    // --- Pasting
    double pasteDelay = 0;
    double afterPasteDelay = 0;
    double pasteDelayFactor = 1;
    bool waitEvent = false;
    bool pasteViaMenu = false;
    bool commandKeyAfterPaste = false;
    bool pasteWithShift = false;  // terminals paste with Control-Shift-V
    // xterm and urxvt paste the primary selection with Shift-Insert: the
    // text is published there as well (`pasteWithShiftInsert`).
    bool pasteWithShiftInsert = false;
    bool emacs = false;           // yanks with Control-Y
    std::optional<QString> trailingEOL;
    bool restoreClipboard = true;
    double extraRestoreDelay = 0;
    double restoreDelay = 1.5;  // the user's `restoreDelay`
    // How long the paste may take to be read before the output goes on.
    double deliveryTimeout = 2.0;
    // The save of the user's clipboard before a paste: per target and in all.
    double clipboardTargetTimeout = 0.2;
    double clipboardSaveTimeout = 0.5;
    // The user's: whether the clipboard is saved before a paste at all
    // (`LWPasteboardSavingEnabled`), the wait added to every restore
    // (`LWPasteboardRestoreExtraDelay`) and the sound of a restore that a
    // click brings forward (`clipRestoreSound`, empty for none).
    bool clipboardSaving = true;
    double clipboardRestoreExtraDelay = 0;
    QString clipboardRestoreSound;
};

// The settings of one application on top of the user's; a null
// application gives the built-in values with the user's.
OutputSettings outputSettingsFrom(const LWAppSettings* application, LWDefaults& defaults);
// The same for the front application.
OutputSettings outputSettingsForFrontApplication();
// Only the user's clipboard settings (saving on or off, the restore's extra
// delay and sound), which hold whatever application is in front.
void readUserClipboardSettings(OutputSettings& settings, LWDefaults& defaults);

}  // namespace keystroke
