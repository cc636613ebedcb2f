// Desktop entry files read by their own rules: the main group only, string
// escapes, the user's language, and Exec lines split by their quoting.
#include <gtest/gtest.h>

#include "foundation/QMDesktopEntry.h"
#include "foundation/QMDesktopEntryReader.h"

namespace desktop_entry = QMDesktopEntryReader;

TEST(DesktopEntryReader, ExecLinesSplitByTheirQuoting) {
    struct Case {
        const char* line;
        std::optional<QStringList> arguments;
    };
    const Case cases[] = {
        {"writer %U", QStringList{"writer"}},
        {"\"/opt/My App/run\" --x %f", QStringList{"/opt/My App/run", "--x"}},
        {"app --file=%f 100%%", QStringList{"app", "--file=", "100%"}},
        {"sh -c \"echo \\\"hi\\\" \\$HOME \\\\ 50%%\"", QStringList{"sh", "-c", "echo \"hi\" $HOME \\ 50%"}},
        {"a  \"\"  b", QStringList{"a", "", "b"}},
        {"\"open", std::nullopt},
        {"", QStringList{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktop_entry::execArguments(QString::fromUtf8(c.line)), c.arguments) << c.line;
    }
}

TEST(DesktopEntryReader, ReadsWhatTheWriterWrites) {
    for (const QString& path : {QStringLiteral("/opt/A \"B\"/c$d`e\\f 100%"), QStringLiteral("/usr/bin/x")}) {
        const std::optional<QString> quoted = QMDesktopEntry::quotedExecArgument(path);
        ASSERT_TRUE(quoted);
        const QByteArray file = "[Desktop Entry]\nType=Application\nExec=" + quoted->toUtf8() + " %u\n";
        const std::optional<desktop_entry::Entry> entry = desktop_entry::parse(file, "C");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->exec, QStringList{path});
    }
}

TEST(DesktopEntryReader, NamesInTheUsersLanguage) {
    const QByteArray file =
        "[Desktop Entry]\n"
        "Name=Notes\\sPlus\n"
        "Name[de]=Notizen\n"
        "Name[de_AT]=Notizen (AT)\n"
        "Name[sr@latin]=Beleske\n"
        "Name=ignored second\n"
        "Type=Application\n"
        "[Other Group]\n"
        "Name[fr]=Notes autre\n";
    struct Case {
        const char* locale;
        const char* name;
    };
    for (const Case& c : {Case{"de_DE.UTF-8", "Notizen"}, Case{"de_AT", "Notizen (AT)"},
                          Case{"sr_RS@latin", "Beleske"}, Case{"fr_FR", "Notes Plus"},
                          Case{"C", "Notes Plus"}}) {
        const std::optional<desktop_entry::Entry> entry = desktop_entry::parse(file, QString::fromLatin1(c.locale));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, QString::fromUtf8(c.name)) << c.locale;
    }
    EXPECT_EQ(desktop_entry::localeKeys("sr_RS.UTF-8@latin"), QStringList({"sr_RS@latin", "sr_RS", "sr@latin", "sr"}));
    EXPECT_FALSE(desktop_entry::parse("[Something Else]\nName=x\n"));
    EXPECT_EQ(desktop_entry::unescapedValue(u"a\\sb\\tc\\\\d\\;e"), QStringLiteral("a b\tc\\d\\;e"));
}
