#include "windows/editor/sheets/AboutSheet.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/Logger.h"

namespace editor::sheets {

AboutSheet::AboutSheet(Services services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("About Quillmate"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("<b>Quillmate</b>"), this);
    title->setAlignment(Qt::AlignCenter);
    version_ = new QLabel(QStringLiteral("Version %1 (%2)").arg(services_.version).arg(services_.buildNumber), this);
    version_->setAlignment(Qt::AlignCenter);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(title);
    layout->addWidget(version_);
    statistics_ = new QPushButton(QStringLiteral("Statistics"), this);
    report_ = new QPushButton(QStringLiteral("Report a Problem…"), this);
    copyReport_ = new QPushButton(QStringLiteral("Copy Report"), this);
    copyReport_->setToolTip(QStringLiteral("Copies the diagnostic report for support to the clipboard"));
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setDefault(true);
    for (QPushButton* button : {statistics_, report_, copyReport_}) {
        button->setFixedWidth(159);
        auto* row = new QHBoxLayout();
        row->addStretch();
        row->addWidget(button);
        row->addStretch();
        layout->addLayout(row);
    }
    // Wide enough that a window manager's title bar shows the whole title.
    setMinimumWidth(std::max(360, fontMetrics().horizontalAdvance(windowTitle()) * 2 + 120));
    auto* closeRow = new QHBoxLayout();
    closeRow->addStretch();
    closeRow->addWidget(close_);
    layout->addLayout(closeRow);
    connect(statistics_, &QPushButton::clicked, this, [this] {
        reject();
        if (services_.openStatistics) {
            services_.openStatistics();
        }
    });
    connect(report_, &QPushButton::clicked, this, [this] {
        reject();
        if (services_.reportIssue) {
            services_.reportIssue();
        } else {
            Logger::logWithLevel(Logger::Info, "the problem report: not available yet");
        }
    });
    connect(copyReport_, &QPushButton::clicked, this, &AboutSheet::copyDiagnosticsReport);
    connect(close_, &QPushButton::clicked, this, [this] {
        closeSheet(QApplication::queryKeyboardModifiers() & Qt::AltModifier);
    });
}

void AboutSheet::closeSheet(bool altHeld) {
    if (altHeld) {
        copyDiagnosticsReport();
        return;
    }
    reject();
}

void AboutSheet::copyDiagnosticsReport() {
    reject();
    if (services_.buildReport) {
        auto* data = new QMimeData();
        data->setText(services_.buildReport());
        QApplication::clipboard()->setMimeData(data);
    }
}

}  // namespace editor::sheets
