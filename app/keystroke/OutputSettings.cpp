#include "keystroke/OutputSettings.h"

#include <algorithm>

#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMOptions.h"
#include "foundation/QMUtilities.h"

namespace keystroke {

namespace {

std::optional<QString> optionalString(const LWAppSettings* application, const char* key) {
    if (!application)
        return std::nullopt;
    return application->stringForKey(QString::fromLatin1(key));
}

}  // namespace

OutputSettings outputSettingsFrom(const LWAppSettings* application, LWDefaults& defaults) {
    OutputSettings s;
    const auto flag = [application](const char* key, bool fallback) {
        return application ? application->boolForKeyIfAbsent(QString::fromLatin1(key), fallback)
                           : fallback;
    };
    const auto number = [application](const char* key, double fallback) {
        return application ? application->doubleForKeyIfAbsent(QString::fromLatin1(key), fallback)
                           : fallback;
    };
    const auto text = [application](const char* key, const QString& fallback) {
        return optionalString(application, key).value_or(fallback);
    };
    if (application) {
        s.applicationIdentifier = application->process().identifier;
        s.applicationName = application->process().name;
    }
    s.requiresBackspace = defaults.boolForKey(QStringLiteral("backspace")) ||
                          QMOptions::hasOption(QStringLiteral(" backspace")) ||
                          flag("backspace", false) || QMUtilities::keyboardInputMode() != 0;
    s.inputMode = QMUtilities::keyboardInputMode() != 0;
    s.selectLastBeforeBackspace = flag("selectLast", false);
    s.typeKeyBeforeBackspace =
        application ? application->intForKeyIfAbsent(QStringLiteral("keyBeforeBS"), 0) : 0;
    s.specialLastCharacter = flag("lastSpecial", false);
    s.backspaceDelay = number("backspaceDelay", 0);
    s.eventDelay = number("cgEventDelay", 0);
    s.optimizeExpansion = text("optimizeExpansion", QStringLiteral("all"));
    s.forcePlainText = flag("forcePlainText", false);
    s.eolKeyFormatted = optionalString(application, "eolKeyFormatted");
    s.eolKeyPlain = optionalString(application, "eolKeyPlain");
    s.eolKey = optionalString(application, "eolKey");

    s.quickExpansion = defaults.boolForKeyDefaultValue(QStringLiteral("QuickExpansion"), true);
    s.directString =
        application ? application->intForKeyIfAbsent(QStringLiteral("directString"), 0) : 0;
    s.directEOL = optionalString(application, "directEOL");
    s.directTab = flag("directTab", false);
    s.directException = text("directException", QString());
    s.directBeforePlainPaste = flag("directBeforePlainPaste", false);
    s.formattedHTML = flag("formattedHTML", true);

    s.wordJump = !defaults.boolForKey(QStringLiteral("avoidWordJump")) && flag("wordJump", false);
    s.lineJump = !defaults.boolForKey(QStringLiteral("avoidLineJump")) && flag("lineJump", false);
    s.paraJump = !defaults.boolForKey(QStringLiteral("avoidParaJump")) && flag("paraJump", false);
    s.cocoaText = flag("cocoaText", false);
    s.cocoaTextNoStop = text("cocoaTextNoStop", QString());
    s.wordPart = text("wordPart", QString());
    s.jumpStop = text("jumpStop", QString());
    if (application)
        s.jumpStopRanges = application->objectForKey(QStringLiteral("jumpStopRanges")).toList();
    s.specialNumParts = flag("specialNumParts", false);
    s.quoteInWord = flag("quoteInWord", false);
    s.upRightAcrossLineBreak = flag("upRightAcrossLineBreak", false);
    s.moveDelay = number("moveDelay", 0);

    s.pasteDelay = number("pasteDelay", 0);
    s.afterPasteDelay = number("afterPasteDelay", 0);
    bool factorIsNumber = false;
    const double factor = LWAppSettings::appSettingsDictionary()
                              .value(QStringLiteral("pasteDelayFactor"))
                              .toDouble(&factorIsNumber);
    s.pasteDelayFactor = factorIsNumber ? std::clamp(factor, 0.0, 5.0) : 1.0;
    s.waitEvent = flag("waitEvent", false);
    s.pasteViaMenu = flag("pasteViaMenu", false);
    s.commandKeyAfterPaste = flag("commandKeyAfterPaste", false);
    s.pasteWithShift = flag("pasteWithShift", false);
    s.pasteWithShiftInsert = flag("pasteWithShiftInsert", false);
    s.emacs = s.applicationIdentifier.compare(QLatin1String("emacs"), Qt::CaseInsensitive) == 0;
    s.trailingEOL = optionalString(application, "trailingEOL");
    s.restoreClipboard = flag("restoreClipboard", true);
    s.extraRestoreDelay = number("extraRestoreDelay", 0);
    s.restoreDelay = defaults.doubleForKeyDefaultValue(QStringLiteral("restoreDelay"), 1.5);
    s.deliveryTimeout = number("pasteDeliveryTimeout", s.deliveryTimeout);
    s.clipboardTargetTimeout = number("clipboardTargetTimeout", s.clipboardTargetTimeout);
    s.clipboardSaveTimeout = number("clipboardSaveTimeout", s.clipboardSaveTimeout);
    readUserClipboardSettings(s, defaults);
    return s;
}

void readUserClipboardSettings(OutputSettings& s, LWDefaults& defaults) {
    s.clipboardSaving =
        defaults.boolForKeyDefaultValue(QStringLiteral("LWPasteboardSavingEnabled"), true);
    s.clipboardRestoreExtraDelay =
        defaults.doubleForKey(QStringLiteral("LWPasteboardRestoreExtraDelay"));
    s.clipboardRestoreSound = defaults.stringForKey(QStringLiteral("clipRestoreSound"));
}

OutputSettings outputSettingsForFrontApplication() {
    const auto application = LWAppSettings::settingsForFrontApplication();
    return outputSettingsFrom(application.get(), LWDefaults::userDefaults());
}

}  // namespace keystroke
