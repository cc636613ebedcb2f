#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/x11/ClipboardX11.h"

using namespace std::chrono_literals;

TEST(ClipboardX11Test, PublishesLazilySavesAndRestores) {
    platform::x11::ClipboardX11 clipboard;
    QClipboard* system = QGuiApplication::clipboard();
    system->setText(QStringLiteral("user text"));
    const long afterUser = clipboard.changeCount();
    EXPECT_FALSE(clipboard.isOwner());
    const auto saved = clipboard.save(1000ms);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->at(QStringLiteral("text/plain")), QByteArray("user text"));

    int requests = 0;
    const long published = clipboard.publish({{QStringLiteral("text/plain"), "expansion"}},
                                             {QStringLiteral("text/html")}, [&](const QString&) {
                                                 ++requests;
                                                 return QByteArray("<b>expansion</b>");
                                             });
    EXPECT_GT(published, afterUser);
    EXPECT_TRUE(clipboard.isOwner());
    EXPECT_EQ(requests, 0);
    const QMimeData* current = system->mimeData();
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->formats().contains(QStringLiteral("text/html")));
    EXPECT_EQ(current->data(QStringLiteral("text/html")), QByteArray("<b>expansion</b>"));
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(system->text(), QStringLiteral("expansion"));

    EXPECT_GT(clipboard.restore(*saved), published);
    EXPECT_EQ(system->text(), QStringLiteral("user text"));

    // Someone else copies: we no longer own it and the count moves.
    const long before = clipboard.changeCount();
    system->setText(QStringLiteral("other"));
    EXPECT_FALSE(clipboard.isOwner());
    EXPECT_GT(clipboard.changeCount(), before);
}
