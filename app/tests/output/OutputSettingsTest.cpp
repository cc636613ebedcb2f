#include <gtest/gtest.h>

#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMApplicationServices.h"
#include "keystroke/LWKeyGenerator.h"
#include "keystroke/OutputSettings.h"

using namespace keystroke;

TEST(OutputSettings, BuiltInEntriesForX11TerminalsAndEmacs) {
    LWAppSettings::Environment environment;
    environment.resourcePath = QMApplicationServices::appSettingsResourcePath();
    LWAppSettings::setEnvironment(environment);
    const auto settingsOf = [](const char* identifier) {
        LWAppSettingsProcessInfo process;
        process.identifier = QString::fromLatin1(identifier);
        process.name = process.identifier;
        const auto application = LWAppSettings::settingsForProcessInfo(process);
        return std::make_pair(outputSettingsFrom(application.get(), LWDefaults::userDefaults()),
                              keyPacingFromSettings(*application, LWDefaults::userDefaults()));
    };
    const auto [editor, editorPacing] = settingsOf("gedit");
    EXPECT_EQ(editor.directString, 200);
    EXPECT_FALSE(editor.pasteWithShift);
    EXPECT_FALSE(editor.requiresBackspace);
    EXPECT_DOUBLE_EQ(editorPacing.blockDelay, 0.002);

    // The common terminals by window class and by executable: Control-
    // Shift-V, or Shift-Insert with the primary selection for xterm and
    // urxvt, and backspaces in every one.
    struct Terminal {
        const char* identifier;
        bool shiftInsert;
    } terminals[] = {
        {"XTerm", true},           {"xterm", true},
        {"URxvt", true},           {"urxvt", true},
        {"Gnome-terminal", false}, {"gnome-terminal-server", false},
        {"konsole", false},        {"Xfce4-terminal", false},
        {"Alacritty", false},      {"kitty", false},
        {"Tilix", false},          {"Terminator", false},
    };
    for (const Terminal& t : terminals) {
        const auto [terminal, terminalPacing] = settingsOf(t.identifier);
        EXPECT_EQ(terminal.pasteWithShift, !t.shiftInsert) << t.identifier;
        EXPECT_EQ(terminal.pasteWithShiftInsert, t.shiftInsert) << t.identifier;
        EXPECT_TRUE(terminal.requiresBackspace) << t.identifier;
        EXPECT_EQ(terminal.directString, 200) << "the default entry still applies";
    }

    const auto [emacs, emacsPacing] = settingsOf("Emacs");
    EXPECT_TRUE(emacs.emacs);
    EXPECT_TRUE(emacs.requiresBackspace);
    LWAppSettings::setEnvironment({});
}
