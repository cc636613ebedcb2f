// The language part of a what's-new file's name, from the user's first
// interface language; a bare session's C locale reads the English files.
#include <gtest/gtest.h>

#include "updates/WhatsNew.h"

TEST(WhatsNewLanguage, CodeOfTheFirstInterfaceLanguage) {
    const struct {
        const char* language;
        const char* code;
    } cases[] = {
        {"en-US", "EN"}, {"en", "EN"}, {"", "EN"},      {"C", "EN"},
        {"POSIX", "EN"}, {"de-DE", "DE"}, {"fr_CA", "FR"}, {"pt-BR", "PT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(updates::whatsNewLanguageCode(QString::fromLatin1(c.language)), QString::fromLatin1(c.code))
            << c.language;
    }
}
