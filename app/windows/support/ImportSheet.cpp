#include "windows/support/ImportSheet.h"

#include "exchange/ImportKinds.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/Logger.h"

namespace support {

QStringList importAllowedExtensions() { return exchange::importSheetExtensions(); }

namespace ImportTexts {

QString importingLabel(const QStringList& paths) {
    if (paths.size() == 1) {
        return QFileInfo(paths.first()).fileName();
    }
    return QObject::tr("Importing %1 files…").arg(paths.size());
}

QString abbreviationCount(std::int64_t count) {
    return count == 1 ? QObject::tr("1 abbreviation") : QObject::tr("%1 abbreviations").arg(count);
}

QString rulesPill(std::int64_t count) {
    return count == 1 ? QObject::tr("1 rule") : QObject::tr("%1 rules").arg(count);
}

QString doneTitle(const exchange::QMImportOutcome& outcome) {
    if (outcome.primarySourceName && !outcome.primarySourceName->isEmpty()) {
        return QObject::tr("Imported from %1").arg(*outcome.primarySourceName);
    }
    return QObject::tr("Import complete");
}

QString doneDescription(const exchange::QMImportOutcome& outcome) {
    const QString count = abbreviationCount(outcome.totalImportedRules);
    if (outcome.sets.size() == 1) {
        return QObject::tr("%1 added to the set “%2”.").arg(count, outcome.sets.front().name);
    }
    return QObject::tr("%1 added to %2 sets.").arg(count).arg(qsizetype(outcome.sets.size()));
}

QString switchedOffNote(const exchange::QMImportOutcome& outcome) {
    const std::int64_t count = outcome.switchedOffRuleCount();
    if (count == 0) {
        return {};
    }
    return count == 1 ? QObject::tr("1 rule runs a script and was imported switched off.")
                      : QObject::tr("%1 rules run scripts and were imported switched off.").arg(count);
}

QString skippedNote(const exchange::QMImportOutcome& outcome) {
    if (outcome.totalSkippedRules < 1) {
        return {};
    }
    QStringList names;
    QStringList reasons;
    for (const exchange::QMImportedSetInfo& set : outcome.sets) {
        for (const exchange::QMSkippedRule& skipped : set.skippedRules) {
            if (names.size() < skippedNamesShown) {
                // A long abbreviation is cut: the note stays a few lines.
                const QString name = skipped.abbreviation.size() > 24
                                         ? skipped.abbreviation.left(23) + QChar(0x2026)
                                         : skipped.abbreviation;
                names << QObject::tr("“%1”").arg(name);
            }
            if (!reasons.contains(skipped.reason)) {
                reasons << skipped.reason;
            }
        }
    }
    const std::int64_t total = std::max<std::int64_t>(outcome.totalSkippedRules, names.size());
    QString count = total == 1 ? QObject::tr("1 abbreviation skipped")
                               : QObject::tr("%1 abbreviations skipped").arg(total);
    if (reasons.size() == 1 && !reasons.front().isEmpty()) {
        count = QObject::tr("%1 (%2)").arg(count, reasons.front());
    }
    if (names.isEmpty()) {
        return QObject::tr("%1.").arg(count);
    }
    const std::int64_t more = total - names.size();
    QString listed;
    if (more > 0) {
        listed = QObject::tr("%1 and %2 more").arg(names.join(QStringLiteral(", "))).arg(more);
    } else if (names.size() == 1) {
        listed = names.front();
    } else {
        listed = QObject::tr("%1 and %2")
                     .arg(names.mid(0, names.size() - 1).join(QStringLiteral(", ")), names.back());
    }
    return QObject::tr("%1: %2.").arg(count, listed);
}

QString errorDescription(const exchange::QMImportOutcome& outcome) {
    const std::int64_t total = outcome.importedFileCount + outcome.failedFileCount;
    if (outcome.importedFileCount == 0) {
        return total == 1 ? QObject::tr("The file could not be imported.")
                          : QObject::tr("None of the %1 files could be imported.").arg(total);
    }
    // Some files did arrive: say so, so that a retry does not import them twice.
    return QObject::tr("%1 of %2 files were imported; the files below were not.")
        .arg(outcome.importedFileCount)
        .arg(total);
}

QStringList failureLines(const exchange::QMImportOutcome& outcome) {
    QStringList lines;
    for (const exchange::QMFailedImport& failure : outcome.failures) {
        const QString name = QFileInfo(failure.path).fileName();
        lines << (failure.reason.isEmpty() ? name : QObject::tr("%1: %2").arg(name, failure.reason));
    }
    return lines;
}

}  // namespace ImportTexts

namespace {

QLabel* makeLabel(const QString& text, int pointSize, bool bold, const QString& objectName,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(pointSize * 0.75);
    font.setBold(bold);
    label->setFont(font);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A rounded square tile with a glyph, the picture at the top of each screen.
QLabel* makeTile(const QString& glyph, int side, const QColor& top, const QColor& bottom, QWidget* parent) {
    auto* tile = new QLabel(glyph, parent);
    tile->setFixedSize(side, side);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("QLabel { color: white; font-weight: 600; font-size: %1px; "
                                       "border-radius: %2px; background: qlineargradient(x1:0, y1:0, "
                                       "x2:1, y2:1, stop:0 %3, stop:1 %4); }")
                            .arg(int(side * 0.42))
                            .arg(int(side * 0.26))
                            .arg(top.name(), bottom.name()));
    return tile;
}

QHBoxLayout* centred(QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    return row;
}

}  // namespace

ImportSnippetsView::ImportSnippetsView(QStringList allowedExtensions, ImportHandler& handler,
                                       std::function<void()> completionHandler, QWidget* parent)
    : QWidget(parent),
      allowedExtensions_(std::move(allowedExtensions)),
      handler_(handler),
      completionHandler_(std::move(completionHandler)) {
    setObjectName(QStringLiteral("importSheet"));
    setFixedWidth(sheetWidth);
    setAcceptDrops(true);
    chooser_ = [this](bool folder) { return defaultChoose(folder); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);
    dropPage_ = makeDropPage();
    importingPage_ = makeImportingPage();
    pages_->addWidget(dropPage_);
    pages_->addWidget(importingPage_);
}

ImportSnippetsView::~ImportSnippetsView() {
    // A sheet closed under a running import stops it; what was placed stays.
    if (step_ == Step::Importing) {
        handler_.cancelImport();
    }
}

QWidget* ImportSnippetsView::makeFooter(const QString& title, const QString& objectName,
                                        std::function<void()> action, bool isDefault) {
    auto* footer = new QWidget;
    auto* layout = new QVBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* divider = new QFrame(footer);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(18, 13, 18, 13);
    row->addStretch();
    auto* button = new QPushButton(title, footer);
    button->setObjectName(objectName);
    button->setDefault(isDefault);
    button->setAutoDefault(isDefault);
    if (!isDefault) {
        button->setShortcut(QKeySequence(Qt::Key_Escape));
    }
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    row->addWidget(button);
    layout->addLayout(row);
    return footer;
}

QWidget* ImportSnippetsView::makeDropPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("importDropPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 14, 18, 14);
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = makeLabel(tr("Import Snippets"), 15, true, QStringLiteral("importTitle"), page);
    title->setAlignment(Qt::AlignLeft);
    auto* subtitle = makeLabel(tr("Add sets from files of Quillmate or of other text expanders."), 12, false,
                               QStringLiteral("importSubtitle"), page);
    subtitle->setAlignment(Qt::AlignLeft);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch();
    layout->addLayout(header);
    auto* divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 20, 20, 20);
    body->setSpacing(18);
    auto* zone = new QPushButton(page);
    zone->setObjectName(QStringLiteral("importDropZone"));
    zone->setText(tr("Drop files or folders here, or click to browse"));
    zone->setMinimumHeight(140);
    zone->setFlat(true);
    auto* menu = new QMenu(zone);
    menu->setObjectName(QStringLiteral("importBrowseMenu"));
    menu->addAction(tr("Files…"), this, [this] { browse(false); });
    menu->addAction(tr("Folder…"), this, [this] { browse(true); });
    zone->setMenu(menu);
    dropZone_ = zone;
    setDropTargeted(false);
    body->addWidget(zone);
    auto* supports =
        makeLabel(tr("Supports Quillmate sets, CSV, text and tab files, TextExpander, aText, TypeIt4Me, "
                     "Alfred, Espanso (YAML) and more."),
                  12, false, QStringLiteral("importSupports"), page);
    body->addWidget(supports);
    layout->addLayout(body);
    layout->addWidget(makeFooter(tr("Cancel"), QStringLiteral("importCancel"), [this] { complete(); }, false));
    return page;
}

QWidget* ImportSnippetsView::makeImportingPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("importImportingPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(16);
    layout->addStretch();
    progressBar_ = new QProgressBar(page);
    progressBar_->setObjectName(QStringLiteral("importProgress"));
    progressBar_->setRange(0, 0);  // busy until a file of several is placed
    progressBar_->setTextVisible(false);
    progressBar_->setFixedWidth(160);
    layout->addLayout(centred(progressBar_));
    progressLabel_ = makeLabel(tr("Importing…"), 14, false, QStringLiteral("importImportingTitle"), page);
    layout->addWidget(progressLabel_);
    layout->addStretch();
    layout->addWidget(makeFooter(tr("Cancel"), QStringLiteral("importCancelRun"), [this] {
        if (step_ == Step::Importing) {
            progressLabel_->setText(tr("Cancelling…"));
            handler_.cancelImport();
        }
    }, false));
    return page;
}

void ImportSnippetsView::setDropTargeted(bool targeted) {
    dropTargeted_ = targeted;
    if (dropZone_ == nullptr) {
        return;
    }
    dropZone_->setStyleSheet(
        targeted ? QStringLiteral("QPushButton { border: 1.5px dashed palette(highlight); border-radius: 13px; "
                                  "background: rgba(0, 120, 215, 26); font-weight: 600; }")
                 : QStringLiteral("QPushButton { border: 1.5px dashed palette(mid); border-radius: 13px; "
                                  "font-weight: 600; }"));
}

void ImportSnippetsView::setStep(Step step) {
    if (step_ == Step::Drop && dropPage_->height() > 0 && dropPage_->isVisible()) {
        dropHeight_ = dropPage_->height();
    }
    step_ = step;
    switch (step) {
        case Step::Drop:
            setMinimumHeight(0);
            setMaximumHeight(QWIDGETSIZE_MAX);
            pages_->setCurrentWidget(dropPage_);
            break;
        case Step::Importing:
            // The importing screen keeps the drop screen's height.
            if (dropHeight_) {
                setFixedHeight(*dropHeight_);
            }
            pages_->setCurrentWidget(importingPage_);
            break;
        case Step::Done:
            setMinimumHeight(0);
            setMaximumHeight(QWIDGETSIZE_MAX);
            pages_->setCurrentWidget(donePage_);
            break;
        case Step::Error:
            setMinimumHeight(0);
            setMaximumHeight(QWIDGETSIZE_MAX);
            pages_->setCurrentWidget(errorPage_);
            break;
    }
    Q_EMIT stepChanged(step);
}

void ImportSnippetsView::startImport(const QStringList& paths) {
    if (paths.isEmpty() || step_ != Step::Drop) {
        return;
    }
    runLabel_ = ImportTexts::importingLabel(paths);
    setStep(Step::Importing);
    // Queued, so that the importing screen is shown before the import runs.
    QTimer::singleShot(0, this, [this, paths] { finishImport(paths); });
}

void ImportSnippetsView::finishImport(const QStringList& paths) {
    showProgress(0, paths.size());
    QPointer<ImportSnippetsView> self(this);
    handler_.startImport(
        paths,
        [self](qsizetype placed, qsizetype total) {
            if (self) {
                self->showProgress(placed, total);
            }
        },
        [self, paths](exchange::QMImportOutcome outcome) {
            if (!self) {
                return;
            }
            Logger::logWithLevel(Logger::Info, "import run: %@ paths, %@ imported, %@ failed", paths.size(),
                                 qint64(outcome.importedFileCount), qint64(outcome.failedFileCount));
            if (outcome.cancelled) {
                self->outcome_.reset();
                self->complete();
                return;
            }
            self->handleOutcome(std::move(outcome), paths.size() == 1);
        });
}

void ImportSnippetsView::showProgress(qsizetype placed, qsizetype total) {
    if (progressBar_ == nullptr) {
        return;
    }
    if (total > 1) {
        progressBar_->setRange(0, int(total));
        progressBar_->setValue(int(placed));
        progressLabel_->setText(tr("Importing… (%1 of %2 files)").arg(placed).arg(total));
    } else {
        progressBar_->setRange(0, 0);
        progressLabel_->setText(tr("Importing…"));
    }
}

void ImportSnippetsView::handleOutcome(exchange::QMImportOutcome outcome, bool singlePath) {
    if (outcome.succeeded() && !outcome.hasFullSummary()) {
        outcome_.reset();
        complete();
        return;
    }
    outcome_ = std::move(outcome);
    if (outcome_->succeeded()) {
        showDone();
    } else {
        errorFileName_ = singlePath ? runLabel_ : QString();
        showError();
    }
}

void ImportSnippetsView::showDone() {
    if (donePage_ != nullptr) {
        pages_->removeWidget(donePage_);
        donePage_->deleteLater();
    }
    const exchange::QMImportOutcome& outcome = *outcome_;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("importDonePage"));
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addLayout(centred(makeTile(QStringLiteral("✓"), 62, QColor::fromRgbF(0.2f, 0.82f, 0.48f),
                                       QColor::fromRgbF(0.0f, 0.65f, 0.33f), page)));
    layout->addWidget(makeLabel(ImportTexts::doneTitle(outcome), 18, true, QStringLiteral("importDoneTitle"), page));
    layout->addWidget(
        makeLabel(ImportTexts::doneDescription(outcome), 13, false, QStringLiteral("importDoneDescription"), page));
    const QString note = ImportTexts::switchedOffNote(outcome);
    if (!note.isEmpty()) {
        layout->addWidget(makeLabel(note, 12, false, QStringLiteral("importSwitchedOffNote"), page));
    }
    const QString skipped = ImportTexts::skippedNote(outcome);
    if (!skipped.isEmpty()) {
        layout->addWidget(makeLabel(skipped, 12, false, QStringLiteral("importSkippedNote"), page));
    }
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("importSetRows"));
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(8);
    for (const exchange::QMImportedSetInfo& set : outcome.sets) {
        auto* row = new QFrame(rows);
        row->setObjectName(QStringLiteral("importSetRow"));
        row->setFrameShape(QFrame::StyledPanel);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 10, 14, 10);
        line->setSpacing(12);
        auto* name = new QLabel(row);
        name->setObjectName(QStringLiteral("importSetName"));
        name->setText(name->fontMetrics().elidedText(set.name, Qt::ElideMiddle, 330));
        name->setToolTip(set.name);
        line->addWidget(name);
        line->addStretch();
        auto* pill = new QLabel(ImportTexts::rulesPill(set.ruleCount), row);
        pill->setObjectName(QStringLiteral("importSetPill"));
        pill->setStyleSheet(QStringLiteral("QLabel { color: rgb(18, 150, 140); background: rgba(18, 150, 140, 36); "
                                           "border-radius: 8px; padding: 3px 9px; font-family: monospace; }"));
        line->addWidget(pill);
        rowsLayout->addWidget(row);
    }
    if (outcome.sets.size() >= 2) {
        auto* scroll = new QScrollArea(page);
        scroll->setObjectName(QStringLiteral("importSetScroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(rows);
        scroll->setMaximumHeight(maximumRowsHeight);
        layout->addWidget(scroll);
    } else {
        layout->addWidget(rows);
    }
    outer->addLayout(layout);
    outer->addStretch();
    outer->addWidget(makeFooter(tr("Done"), QStringLiteral("importDone"), [this] { complete(); }, true));
    donePage_ = page;
    pages_->addWidget(page);
    setStep(Step::Done);
}

void ImportSnippetsView::showError() {
    if (errorPage_ != nullptr) {
        pages_->removeWidget(errorPage_);
        errorPage_->deleteLater();
    }
    const exchange::QMImportOutcome& outcome = *outcome_;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("importErrorPage"));
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addLayout(centred(makeTile(QStringLiteral("!"), 54, QColor::fromRgbF(1.0f, 0.62f, 0.42f),
                                       QColor::fromRgbF(0.97f, 0.29f, 0.16f), page)));
    layout->addWidget(makeLabel(tr("Import failed"), 18, true, QStringLiteral("importErrorTitle"), page));
    auto* description =
        makeLabel(ImportTexts::errorDescription(outcome), 13, false, QStringLiteral("importErrorDescription"), page);
    description->setMaximumWidth(382);
    layout->addLayout(centred(description));
    if (!errorFileName_.isEmpty()) {
        auto* file = new QLabel(page);
        file->setObjectName(QStringLiteral("importErrorFile"));
        file->setText(file->fontMetrics().elidedText(errorFileName_, Qt::ElideMiddle, 400));
        file->setToolTip(errorFileName_);
        file->setStyleSheet(QStringLiteral("QLabel { font-family: monospace; padding: 4px 10px; }"));
        layout->addLayout(centred(file));
    }
    const QStringList lines = ImportTexts::failureLines(outcome);
    if (!lines.isEmpty()) {
        auto* list = new QLabel(lines.join(QLatin1Char('\n')), page);
        list->setObjectName(QStringLiteral("importFailureList"));
        list->setWordWrap(true);
        list->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* scroll = new QScrollArea(page);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(list);
        scroll->setMaximumHeight(maximumRowsHeight);
        layout->addWidget(scroll);
    }
    outer->addLayout(layout);
    outer->addStretch();
    outer->addWidget(makeFooter(tr("Try Again"), QStringLiteral("importTryAgain"), [this] { tryAgain(); }, true));
    errorPage_ = page;
    pages_->addWidget(page);
    setStep(Step::Error);
}

void ImportSnippetsView::tryAgain() {
    if (step_ != Step::Error) {
        return;
    }
    outcome_.reset();
    errorFileName_.clear();
    setStep(Step::Drop);
}

void ImportSnippetsView::complete() {
    if (completionHandler_) {
        completionHandler_();
    }
}

void ImportSnippetsView::dropUrls(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
            paths << url.toLocalFile();
        }
    }
    startImport(paths);
}

QStringList ImportSnippetsView::defaultChoose(bool folder) {
    if (folder) {
        const QString path = QFileDialog::getExistingDirectory(this, tr("Import a Folder"));
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    QStringList patterns;
    for (const QString& extension : allowedExtensions_) {
        patterns << QStringLiteral("*.") + extension;
    }
    const QString filter = tr("Importable files (%1)").arg(patterns.join(QLatin1Char(' ')));
    return QFileDialog::getOpenFileNames(this, tr("Import Files"), QString(), filter);
}

void ImportSnippetsView::browse(bool folder) {
    if (step_ != Step::Drop || !chooser_) {
        return;
    }
    startImport(chooser_(folder));
}

namespace {
bool carriesLocalFiles(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return false;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            return true;
        }
    }
    return false;
}
}  // namespace

void ImportSnippetsView::dragEnterEvent(QDragEnterEvent* event) {
    if (step_ == Step::Drop && carriesLocalFiles(event->mimeData())) {
        setDropTargeted(true);
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void ImportSnippetsView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void ImportSnippetsView::dropEvent(QDropEvent* event) {
    setDropTargeted(false);
    if (step_ != Step::Drop || event->mimeData() == nullptr) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    dropUrls(event->mimeData()->urls());
}

}  // namespace support
