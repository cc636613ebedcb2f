#include "windows/updates/WhatsNewWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <thread>

#include "foundation/Logger.h"
#include "updates/VersionChecker.h"
#include "updates/WhatsNew.h"

namespace updates {

namespace {
QPointer<WhatsNewWindow> sharedWhatsNewWindow;
}

WhatsNewWindow::WhatsNewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    messageField_ = new QLabel(this);
    newsText_ = new QTextEdit(this);
    newsText_->setReadOnly(true);
    skipButton_ = new QPushButton(this);
    downloadButton_ = new QPushButton(QStringLiteral("Download"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(skipButton_);
    buttons->addStretch();
    buttons->addWidget(downloadButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(messageField_);
    layout->addWidget(newsText_, 1);
    layout->addLayout(buttons);
    resize(520, 420);
    connect(skipButton_, &QPushButton::clicked, this, [this] {
        if (checker_) {
            checker_->setSkipThisVersion(true);
        }
        close();
    });
    connect(downloadButton_, &QPushButton::clicked, this, [this] {
        close();
        if (checker_) {
            checker_->downloadAndInstallUpdate();
        }
    });
}

WhatsNewWindow* WhatsNewWindow::shared() {
    if (!sharedWhatsNewWindow) {
        sharedWhatsNewWindow = new WhatsNewWindow;
        sharedWhatsNewWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    return sharedWhatsNewWindow;
}

QString WhatsNewWindow::text() const {
    return newsText_->toPlainText();
}

QString WhatsNewWindow::messageText() const {
    return messageField_->text();
}

void WhatsNewWindow::showFor(QMVersionChecker& checker, const QString& languageCode) {
    checker_ = &checker;
    const QString version = checker.availableVersion().value_or(QString());
    skipButton_->setText(QStringLiteral("Skip Version %1").arg(version));
    skipButton_->setVisible(checker.canSkipVersion());
    setWindowTitle(QStringLiteral("What's new in version %1?").arg(version));
    messageField_->setText(QStringLiteral("%1 %2 contains the following improvements:")
                               .arg(checker.applicationName(), version));
    newsText_->clear();
    partsShown_ = 0;
    const std::uint64_t generation = ++generation_;
    std::shared_ptr<UpdateServer> server = checker.environment().server;
    const QString folder = checker.whatsNewURL();
    const QString running = checker.currentVersion();
    const qint64 cap = maxTextBytes(checker.defaults());
    const QString identifier = version.isEmpty() ? QString() : version + QLatin1Char('-') + languageCode;
    QPointer<WhatsNewWindow> window(this);
    std::thread([server, folder, identifier, running, cap, window, generation] {
        fetchWhatsNewChain(*server, folder, identifier, running, cap,
                           [&](const WhatsNewPart& part) {
                               QMetaObject::invokeMethod(
                                   qApp,
                                   [window, generation, part] {
                                       // Parts of an earlier showing are dropped.
                                       if (window && window->generation_ == generation) {
                                           window->appendPart(part);
                                       }
                                   },
                                   Qt::QueuedConnection);
                           });
    }).detach();
    show();
    raise();
    activateWindow();
}

void WhatsNewWindow::appendPart(const WhatsNewPart& part) {
    QTextCursor cursor(newsText_->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat plain;
    plain.setForeground(palette().color(QPalette::WindowText));
    if (part.englishOnly) {
        QTextCharFormat gray;
        gray.setForeground(Qt::gray);
        cursor.insertText(QStringLiteral("This information is available in English only.\n\n"), gray);
    }
    QTextCharFormat heading = plain;
    heading.setFontWeight(QFont::Bold);
    cursor.insertText((part.first ? QString() : QStringLiteral("\n")) + part.identifier +
                          QLatin1Char('\n'),
                      heading);
    QTextBlockFormat body;
    body.setTabPositions({QTextOption::Tab(20, QTextOption::LeftTab)});
    body.setLeftMargin(20);
    body.setTextIndent(-15);  // bullets hang at 5, text starts at 20
    for (const QString& line : part.bullets) {
        cursor.setBlockFormat(body);
        cursor.insertText(whatsNewBulletLine(line), plain);
    }
    cursor.setBlockFormat(QTextBlockFormat());
    ++partsShown_;
    Q_EMIT partAppended();
}

}  // namespace updates
