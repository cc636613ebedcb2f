#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextDocument>

#include "foundation/text/AttributedString.h"

// On a real X server the clipboard goes through the CLIPBOARD selection: what
// we put there comes back as HTML that keeps the formatting, and as plain text.
TEST(ClipboardX11, AttributedTextRoundTrip) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QTextCharFormat plainFormat;
    plainFormat.setFontFamilies({QStringLiteral("Sans")});
    AttributedString text(QStringLiteral("plain "), plainFormat);
    QTextCharFormat bold = plainFormat;
    bold.setFontWeight(QFont::Bold);
    text.append(QStringLiteral("bold"), bold);

    text.copyToClipboard();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), QStringLiteral("plain bold"));
    ASSERT_TRUE(mime->hasHtml());

    QTextDocument document;
    document.setHtml(mime->html());
    const AttributedString back = AttributedString::fromDocument(document);
    EXPECT_EQ(back.string(), QStringLiteral("plain bold"));
    EXPECT_NE(back.formatAt(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(back.formatAt(6).fontWeight(), QFont::Bold);
}
