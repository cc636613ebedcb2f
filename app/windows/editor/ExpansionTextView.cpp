#include "windows/editor/ExpansionTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSysInfo>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

#include "foundation/Logger.h"
#include "windows/editor/SpellingService.h"

namespace editor {

namespace {

struct ToggleInfo {
    const char* stem;
    const char* operation;
    bool supported;
};

constexpr ToggleInfo toggleInfo[expansionToggleCount] = {
    {"smartQuotes", "setAutomaticQuoteSubstitutionEnabled", true},
    {"smartDashes", "setAutomaticDashSubstitutionEnabled", true},
    {"smartLinks", "setAutomaticLinkDetectionEnabled", false},
    {"smartData", "setAutomaticDataDetectionEnabled", false},
    {"smartReplace", "setAutomaticTextReplacementEnabled", false},
    {"smartCopyPaste", "setSmartInsertDeleteEnabled", false},
    {"continuousSpellCheck", "setContinuousSpellCheckingEnabled", true},
    {"checkGrammar", "setGrammarCheckingEnabled", false},
    {"autoSpellingCorrection", "setAutomaticSpellingCorrectionEnabled", false},
};

const ToggleInfo& info(ExpansionToggle toggle) {
    return toggleInfo[static_cast<int>(toggle)];
}

// Refused operations for the whole process; made on the first refusal.
std::optional<QSet<QString>>& refused() {
    static std::optional<QSet<QString>> names;
    return names;
}

}  // namespace

QString toggleKeyStem(ExpansionToggle toggle) {
    return QString::fromLatin1(info(toggle).stem);
}

QString toggleOperationName(ExpansionToggle toggle) {
    return QString::fromLatin1(info(toggle).operation);
}

ExpansionKeyAction expansionKeyAction(Qt::KeyboardModifiers modifiers, int key,
                                      const QString& text) {
    // Inside our windows Command is Ctrl, Option is Alt and Control is Meta.
    const Qt::KeyboardModifiers relevant =
        modifiers & (Qt::ShiftModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier);
    if (relevant == Qt::ControlModifier && (text == QStringLiteral("=") || key == Qt::Key_Equal)) {
        return ExpansionKeyAction::InsertCursorMarker;
    }
    const Qt::KeyboardModifiers withoutAlt =
        modifiers & (Qt::ShiftModifier | Qt::MetaModifier | Qt::ControlModifier);
    if (withoutAlt == (Qt::ShiftModifier | Qt::ControlModifier) && key == Qt::Key_V) {
        return ExpansionKeyAction::PasteAsPlainText;
    }
    return ExpansionKeyAction::PassOn;
}

std::optional<InvisibleSymbol> invisibleSymbolFor(QChar c) {
    switch (c.unicode()) {
    case 0x0009:
        return InvisibleSymbol{QChar(0x2192), 24, 0.05};
    case 0x000A:
    case 0x000D:
    case 0x2029:
        return InvisibleSymbol{QChar(0x00B6), 18, -0.1};
    case 0x0020:
        return InvisibleSymbol{QChar(0x00B7), 24, 0};
    case 0x2028:
        return InvisibleSymbol{QChar(0x21A9), 18, 0};
    default:
        return std::nullopt;
    }
}

double invisibleSymbolSize(double baseSize, double lineHeight) {
    return std::min(baseSize, 0.7 * lineHeight);
}

double clampedZoom(double factor) {
    return std::clamp(factor, minimumZoom, maximumZoom);
}

double documentWidthForZoom(double visibleWidth, double factor) {
    return (visibleWidth - 15) / clampedZoom(factor);
}

QChar smartQuoteFor(QChar quote, std::optional<QChar> before) {
    const bool opening = !before || before->isSpace() || *before == QChar('(') ||
                         *before == QChar('[') || *before == QChar('{') ||
                         *before == QChar(0x2014) || *before == QChar(0x2013);
    if (quote == QChar('"')) {
        return opening ? QChar(0x201C) : QChar(0x201D);
    }
    return opening ? QChar(0x2018) : QChar(0x2019);
}

QMExpTextView::QMExpTextView(QWidget* parent) : QTextEdit(parent) {
    baseFontSize_ = font().pointSizeF();
    spellingTimer_ = new QTimer(this);
    spellingTimer_->setSingleShot(true);
    spellingTimer_->setInterval(spellingCheckDelayMs);
    connect(spellingTimer_, &QTimer::timeout, this, &QMExpTextView::checkPendingSpelling);
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int charsAdded) { noteSpellingEdit(position, charsAdded); });
}

bool QMExpTextView::methodIsSupported(const QString& operation) {
    return !refused() || !refused()->contains(operation);
}

bool QMExpTextView::unsupportedMethod(const QString& operation) {
    if (!refused()) {
        refused().emplace();
        refused()->reserve(2);
    }
    if (!refused()->contains(operation)) {
        refused()->insert(operation);
        Logger::logWithLevel(-1, "*** %@ not supported on %@.", operation,
                             QSysInfo::prettyProductName());
    }
    return false;
}

QSet<QString> QMExpTextView::refusedOperations() {
    return refused().value_or(QSet<QString>{});
}

bool QMExpTextView::toggleEnabled(ExpansionToggle toggle) const {
    const QString operation = toggleOperationName(toggle);
    if (!methodIsSupported(operation)) {
        return false;
    }
    switch (toggle) {
    case ExpansionToggle::QuoteSubstitution:
        return quotes_;
    case ExpansionToggle::DashSubstitution:
        return dashes_;
    case ExpansionToggle::ContinuousSpellChecking:
        return spelling_on_;
    default:
        // This editor has no such function: refused once, off from then on.
        return unsupportedMethod(operation);
    }
}

void QMExpTextView::setToggleEnabled(ExpansionToggle toggle, bool enabled) {
    const QString operation = toggleOperationName(toggle);
    if (!methodIsSupported(operation)) {
        return;
    }
    switch (toggle) {
    case ExpansionToggle::QuoteSubstitution:
        quotes_ = enabled;
        break;
    case ExpansionToggle::DashSubstitution:
        dashes_ = enabled;
        break;
    case ExpansionToggle::ContinuousSpellChecking:
        spelling_on_ = enabled;
        recheckSpelling();
        break;
    default:
        unsupportedMethod(operation);
        return;
    }
    Q_EMIT smartAndSpellingSettingsChanged();
}

void QMExpTextView::setSpellingService(const SpellingService* service) {
    spellingService_ = service;
    recheckSpelling();
}

void QMExpTextView::recheckSpelling() {
    uncheckedSpelling_ = QTextCursor();
    spelling_.clear();
    if (spelling_on_) {
        uncheckedSpelling_ = QTextCursor(document());
        uncheckedSpelling_.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    checkPendingSpelling();
}

void QMExpTextView::noteSpellingEdit(int position, int charsAdded) {
    if (!spelling_on_) {
        return;
    }
    // The cursor keeps the stretch in place while later edits move the text.
    int start = position;
    int end = position + charsAdded;
    if (!uncheckedSpelling_.isNull()) {
        start = std::min(start, uncheckedSpelling_.selectionStart());
        end = std::max(end, uncheckedSpelling_.selectionEnd());
    }
    const int last = std::max(0, document()->characterCount() - 1);
    uncheckedSpelling_ = QTextCursor(document());
    uncheckedSpelling_.setPosition(std::clamp(start, 0, last));
    uncheckedSpelling_.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
    spellingTimer_->start();  // again from now: a burst of keys is one check
}

void QMExpTextView::checkPendingSpelling() {
    spellingTimer_->stop();
    if (!spelling_on_) {
        uncheckedSpelling_ = QTextCursor();
        spelling_.clear();
        setExtraSelections(spelling_ + markerSelections_);
        return;
    }
    if (uncheckedSpelling_.isNull()) {
        return;
    }
    // Whole lines: a word the edit cut or joined is read again entire.
    const QTextBlock first = document()->findBlock(uncheckedSpelling_.selectionStart());
    QTextBlock lastBlock = document()->findBlock(uncheckedSpelling_.selectionEnd());
    if (!lastBlock.isValid()) {
        lastBlock = document()->lastBlock();
    }
    uncheckedSpelling_ = QTextCursor();
    const int from = first.position();
    const int to = lastBlock.position() + lastBlock.length() - 1;
    lastSpellingLines_ = lastBlock.blockNumber() - first.blockNumber() + 1;
    // Marks inside the stretch go (with those an edit collapsed); the rest
    // moved with the text and stay.
    spelling_.erase(std::remove_if(spelling_.begin(), spelling_.end(),
                                   [from, to](const QTextEdit::ExtraSelection& mark) {
                                       return !mark.cursor.hasSelection() ||
                                              (mark.cursor.selectionStart() >= from &&
                                               mark.cursor.selectionStart() <= to);
                                   }),
                    spelling_.end());
    const SpellingService& service =
        spellingService_ ? *spellingService_ : SpellingService::shared();
    QTextCharFormat underline;
    underline.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    underline.setUnderlineColor(Qt::red);
    for (const MisspelledWord& word : service.misspelledWordsIn(toPlainText(), from, to)) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(document());
        selection.cursor.setPosition(static_cast<int>(word.start));
        selection.cursor.setPosition(static_cast<int>(word.start + word.length),
                                     QTextCursor::KeepAnchor);
        selection.format = underline;
        spelling_.append(selection);
    }
    std::sort(spelling_.begin(), spelling_.end(),
              [](const QTextEdit::ExtraSelection& a, const QTextEdit::ExtraSelection& b) {
                  return a.cursor.selectionStart() < b.cursor.selectionStart();
              });
    setExtraSelections(spelling_ + markerSelections_);
}

void QMExpTextView::setMarkerSelections(const QList<QTextEdit::ExtraSelection>& selections) {
    markerSelections_ = selections;
    setExtraSelections(spelling_ + markerSelections_);
}

void QMExpTextView::setMarkerInserter(std::function<void(const QString&)> inserter) {
    markerInserter_ = std::move(inserter);
}

void QMExpTextView::pasteAsPlainText() {
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty() && !isReadOnly()) {
        textCursor().insertText(text);
    }
}

void QMExpTextView::insertFromMimeData(const QMimeData* source) {
    QTextEdit::insertFromMimeData(source);
}

void QMExpTextView::keyPressEvent(QKeyEvent* event) {
    switch (expansionKeyAction(event->modifiers(), event->key(), event->text())) {
    case ExpansionKeyAction::InsertCursorMarker:
        if (markerInserter_) {
            markerInserter_(QStringLiteral("{^}"));
        } else if (!isReadOnly()) {
            textCursor().insertText(QStringLiteral("{^}"));
        }
        event->accept();
        return;
    case ExpansionKeyAction::PasteAsPlainText:
        pasteAsPlainText();
        event->accept();
        return;
    case ExpansionKeyAction::PassOn:
        break;
    }
    const QString typed = event->text();
    const bool plainTyping = !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (!isReadOnly() && plainTyping && typed.size() == 1) {
        QTextCursor cursor = textCursor();
        const QString before = toPlainText().left(cursor.selectionStart());
        if (quotes_ && (typed[0] == QChar('"') || typed[0] == QChar('\''))) {
            std::optional<QChar> previous;
            if (!before.isEmpty()) {
                previous = before.back();
            }
            cursor.insertText(QString(smartQuoteFor(typed[0], previous)));
            event->accept();
            return;
        }
        if (dashes_ && typed[0] == QChar('-') && !cursor.hasSelection() && before.endsWith('-')) {
            cursor.deletePreviousChar();
            cursor.insertText(QString(QChar(0x2014)));
            event->accept();
            return;
        }
    }
    QTextEdit::keyPressEvent(event);
}

void QMExpTextView::setShowsInvisibles(bool show) {
    showInvisibles_ = show;
    viewport()->update();
}

void QMExpTextView::setScaleFactor(double factor) {
    scaleFactor_ = clampedZoom(factor);
    applyZoom();
}

void QMExpTextView::setBaseFont(const QFont& font) {
    baseFontSize_ = font.pointSizeF();
    document()->setDefaultFont(font);
    applyZoom();
}

void QMExpTextView::applyZoom() {
    // Zooming scales the text; the view itself keeps its width, so the text
    // wraps at the visible edge at every magnification.
    QFont zoomed = document()->defaultFont();
    const double base = baseFontSize_ > 0 ? baseFontSize_ : 12.0;
    zoomed.setPointSizeF(base * scaleFactor_);
    document()->setDefaultFont(zoomed);
}

void QMExpTextView::paintEvent(QPaintEvent* event) {
    if (showInvisibles_) {
        drawInvisibles();
    }
    QTextEdit::paintEvent(event);
}

void QMExpTextView::drawInvisibles() {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Highlight));
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    double currentSize = -1;
    QFont symbolFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QRectF blockRect = document()->documentLayout()->blockBoundingRect(block);
        if (blockRect.translated(offset).bottom() < 0 ||
            blockRect.translated(offset).top() > viewport()->height()) {
            continue;
        }
        QTextLayout* layout = block.layout();
        const QString text = block.text() + (block.next().isValid() ? QString(QChar('\n')) : QString());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const auto symbol = invisibleSymbolFor(text[i]);
            if (!symbol) {
                continue;
            }
            const int position = static_cast<int>(std::min<qsizetype>(i, block.length() - 1));
            const QTextLine line = layout->lineForTextPosition(position);
            if (!line.isValid()) {
                continue;
            }
            const double size = invisibleSymbolSize(symbol->baseSize, line.height());
            if (size != currentSize) {
                symbolFont.setPointSizeF(std::max(1.0, size));
                painter.setFont(symbolFont);
                currentSize = size;
            }
            const double x = line.cursorToX(position) + blockRect.left();
            const double baseline = blockRect.top() + line.y() + line.ascent();
            const double y = baseline + symbol->shiftFactor * size;
            painter.drawText(QPointF(x, y) + offset, QString(symbol->symbol));
        }
    }
}

namespace {

// Draws every line of a comment in the comment style.
class CommentStyle : public QSyntaxHighlighter {
  public:
    CommentStyle(QTextDocument* document, QTextCharFormat format)
        : QSyntaxHighlighter(document), format_(std::move(format)) {}

  protected:
    void highlightBlock(const QString& text) override {
        setFormat(0, static_cast<int>(text.size()), format_);
    }

  private:
    QTextCharFormat format_;
};

}  // namespace

CommentEditor::CommentEditor(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    document()->setDefaultFont(commentAttributes().font());
    setCurrentCharFormat(commentAttributes());
    style_ = new CommentStyle(document(), commentAttributes());
}

QTextCharFormat CommentEditor::commentAttributes() {
    static const QTextCharFormat format = [] {
        QTextCharFormat f;
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSizeF(12);
        font.setItalic(true);
        f.setFont(font);
        f.setForeground(QColor(Qt::gray));
        return f;
    }();
    return format;
}

void CommentEditor::applyCommentFormat() {
    style_->rehighlight();
}

void CommentEditor::focusInEvent(QFocusEvent* event) {
    applyCommentFormat();
    QTextEdit::focusInEvent(event);
}

void CommentEditor::focusOutEvent(QFocusEvent* event) {
    applyCommentFormat();
    QTextEdit::focusOutEvent(event);
}

}  // namespace editor
