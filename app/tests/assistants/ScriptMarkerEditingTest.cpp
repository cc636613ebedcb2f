// The script assistant's languages, templates, and the reading and writing
// of script markers.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "assistants/ScriptMarkerEditing.h"

namespace script_marker_editing_test {

TEST(ScriptMarkerEditingTest, EightLanguagesOfWhichAllButAppleScriptRunHere) {
    EXPECT_EQ(ScriptMarkerEditing::scriptLanguages(), QStringList({"AppleScript", "JavaScript", "Shell", "Perl", "PHP", "Python",
                                              "Ruby", "Swift"}));
    const bool runnable[] = {false, true, true, true, true, true, true, true};
    for (int index = 0; index < 8; ++index) {
        EXPECT_EQ(ScriptMarkerEditing::isRunnableHere(index), runnable[index]) << ScriptMarkerEditing::scriptLanguages().at(index).toStdString();
    }
}

TEST(ScriptMarkerEditingTest, EveryLanguageHasATrimmedBalancedTemplate) {
    for (const QString& language : ScriptMarkerEditing::scriptLanguages()) {
        const QString text = ScriptMarkerEditing::scriptTemplateForLanguage(language);
        EXPECT_FALSE(text.isEmpty()) << language.toStdString();
        EXPECT_EQ(text, text.trimmed()) << language.toStdString();
        EXPECT_FALSE(text.contains('{') || text.contains('}'))
            << language.toStdString() << ": markers inside a script are evaluated";
    }
    EXPECT_EQ(ScriptMarkerEditing::scriptTemplateForLanguage("Tcl"), "");
}

TEST(ScriptMarkerEditingTest, MissingOrBrokenTemplateFilesGiveEmptyTemplates) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_EQ(ScriptMarkerEditing::scriptTemplateForLanguage("Shell", folder.filePath("missing.plist")), "");
    QFile broken(folder.filePath("broken.plist"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<?xml version=\"1.0\"?><plist><dict><key>Shell</key><integer>3</integer>");
    broken.close();
    EXPECT_EQ(ScriptMarkerEditing::scriptTemplateForLanguage("Shell", broken.fileName()), "");
    QFile odd(folder.filePath("odd.plist"));
    ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
    odd.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Shell</key><integer>3</integer>"
              "<key>Perl</key><string>\n  print 1;\n\n</string></dict></plist>");
    odd.close();
    EXPECT_EQ(ScriptMarkerEditing::scriptTemplateForLanguage("Shell", odd.fileName()), "") << "an entry that is no text";
    EXPECT_EQ(ScriptMarkerEditing::scriptTemplateForLanguage("Perl", odd.fileName()), "print 1;");
}

TEST(ScriptMarkerEditingTest, MarkersOpenWithLanguageAndScript) {
    struct Case {
        QString marker;
        int language;
        QString text;
    };
    const Case cases[] = {
        {"{/Shell\necho hello\n}", 2, "echo hello"},
        {"{/ruby\nputs 1\n}", 6, "puts 1"},
        {"{/Python3\nprint(1)\n}", 5, "#Python3\nprint(1)"},
        {"{/python2\nprint 1\n}", 5, "#Python2\nprint 1"},
        {"{/Python\n\n\nprint(1)\n\n}", 5, "print(1)"},
        {"{/Python4\nprint(1)\n}", 5, "4\nprint(1)"},
        {"{/AppleScript\nreturn 1\n}", 0, "return 1"},
        {"{/JavaScript\n1+1\n}", 1, "1+1"},
        {"{/Swift\nprint(1)\n}", 7, "print(1)"},
        {"{/PHP\necho 1;\n}", 4, "echo 1;"},
        {"{/perl\nprint 1;\n}", 3, "print 1;"},
        {"{/Tcl\nputs 1\n}", 0, "puts 1"},  // not in the list: AppleScript
        {"{/Shell}", 2, ""},
        {"{/123}", 0, "123"},
    };
    for (const Case& c : cases) {
        const ScriptMarkerEditing::Opening opening = ScriptMarkerEditing::openingForMarker(c.marker);
        EXPECT_EQ(opening.languageIndex, c.language) << c.marker.toStdString();
        EXPECT_EQ(opening.text, c.text) << c.marker.toStdString();
        EXPECT_FALSE(opening.isSeed);
    }
}

TEST(ScriptMarkerEditingTest, TheSeedOpensWithShellAndItsTemplate) {
    const ScriptMarkerEditing::Opening opening = ScriptMarkerEditing::openingForMarker("{/script}");
    EXPECT_TRUE(opening.isSeed);
    EXPECT_EQ(opening.languageIndex, ScriptMarkerEditing::shellIndex);
    EXPECT_EQ(opening.text, ScriptMarkerEditing::scriptTemplateForLanguage("Shell"));
}

TEST(ScriptMarkerEditingTest, MarkersOpenedAndWrittenUnchangedComeBackTheSame) {
    const QString markers[] = {
        "{/Shell\necho hello\n}",      "{/Python3\nprint(1)\n}",   "{/Python2\nprint 1\n}",
        "{/Python\nprint(1)\n}",       "{/Ruby\nputs 1\n}",        "{/Perl\nprint 1;\n}",
        "{/PHP\necho 1;\n}",           "{/AppleScript\nreturn 1\n}", "{/JavaScript\n1+1\n}",
        "{/Swift\nprint(1)\n}",        "{/Shell\necho {clip}\nls\n}",
    };
    for (const QString& marker : markers) {
        const ScriptMarkerEditing::Opening opening = ScriptMarkerEditing::openingForMarker(marker);
        EXPECT_EQ(ScriptMarkerEditing::scriptMarker(opening.languageIndex, opening.text), marker) << marker.toStdString();
    }
    // The name is written as the list spells it.
    const ScriptMarkerEditing::Opening ruby = ScriptMarkerEditing::openingForMarker("{/ruby\nputs 1\n}");
    EXPECT_EQ(ScriptMarkerEditing::scriptMarker(ruby.languageIndex, ruby.text), "{/Ruby\nputs 1\n}");
}

TEST(ScriptMarkerEditingTest, WritingTrimsAndTurnsThePythonLineIntoTheVersion) {
    EXPECT_EQ(ScriptMarkerEditing::scriptMarker(5, "#Python2\nprint 1\nprint 2"), "{/Python2\nprint 1\nprint 2\n}");
    EXPECT_EQ(ScriptMarkerEditing::scriptMarker(5, "#Python4\nprint(1)"), "{/Python\n#Python4\nprint(1)\n}");
    EXPECT_EQ(ScriptMarkerEditing::scriptMarker(2, "#Python3\necho 1"), "{/Shell\n#Python3\necho 1\n}") << "only under Python";
    EXPECT_EQ(ScriptMarkerEditing::scriptMarker(5, "#Python3"), "{/Python\n#Python3\n}") << "a version line needs a script after it";
    EXPECT_EQ(ScriptMarkerEditing::scriptMarker(2, "\n\n  echo 1\n\n"), "{/Shell\necho 1\n}");
    EXPECT_EQ(ScriptMarkerEditing::scriptMarker(2, ""), "{/Shell\n\n}");
}

TEST(ScriptMarkerEditingTest, ALanguageChangeReplacesOnlyAnUntouchedTemplate) {
    EXPECT_EQ(ScriptMarkerEditing::textAfterLanguageChange("\n  old template \n", "old template", "new"), "new");
    EXPECT_EQ(ScriptMarkerEditing::textAfterLanguageChange("old template\nedited", "old template", "new"), "old template\nedited");
    EXPECT_EQ(ScriptMarkerEditing::textAfterLanguageChange("", "", "new"), "new") << "an empty editor takes the new template";
}

}  // namespace script_marker_editing_test
