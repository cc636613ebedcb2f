#pragma once
// The text view in which the user edits a rule's expansion. Ctrl+= inserts
// the cursor marker, Ctrl+Shift+V (also with Alt) pastes plain text. Of its
// nine substitution and spelling switches, quote and dash substitution and
// continuous spell checking work; the others are refused once, logged once,
// and read as off from then on. Symbols for invisible characters and zooming
// come with it (the editor's small views).
#include <QSet>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCursor>
#include <QTextEdit>
#include <functional>
#include <optional>

class QTimer;

namespace editor {

class SpellingService;

// The nine switches and the settings key stem each is kept under.
enum class ExpansionToggle {
    QuoteSubstitution,
    DashSubstitution,
    LinkDetection,
    DataDetection,
    TextReplacement,
    SmartInsertDelete,
    ContinuousSpellChecking,
    GrammarChecking,
    AutomaticSpellingCorrection,
};
inline constexpr int expansionToggleCount = 9;
QString toggleKeyStem(ExpansionToggle toggle);
QString toggleOperationName(ExpansionToggle toggle);

// What a key press does in the expansion view.
enum class ExpansionKeyAction { PassOn, InsertCursorMarker, PasteAsPlainText };
ExpansionKeyAction expansionKeyAction(Qt::KeyboardModifiers modifiers, int key,
                                      const QString& text);

// The symbol drawn for an invisible character, with its base size (points)
// and vertical shift factor; none for other characters.
struct InvisibleSymbol {
    QChar symbol;
    double baseSize = 0;
    double shiftFactor = 0;
};
std::optional<InvisibleSymbol> invisibleSymbolFor(QChar c);
// The symbol's size in a line of the given height.
double invisibleSymbolSize(double baseSize, double lineHeight);

// The zoom limits of the expansion view and the document width that keeps the
// text wrapping at the visible edge.
inline constexpr double minimumZoom = 0.25;
inline constexpr double maximumZoom = 16.0;
double clampedZoom(double factor);
double documentWidthForZoom(double visibleWidth, double factor);

// Smart quotes: the curly form of a straight quote typed after `before`
// (nothing at the start of the text).
QChar smartQuoteFor(QChar quote, std::optional<QChar> before);

class QMExpTextView : public QTextEdit {
    Q_OBJECT
  public:
    explicit QMExpTextView(QWidget* parent = nullptr);

    // The nine switches. A refused switch reads false and ignores settings.
    bool toggleEnabled(ExpansionToggle toggle) const;
    void setToggleEnabled(ExpansionToggle toggle, bool enabled);
    static bool methodIsSupported(const QString& operation);
    // Records the refusal (logged the first time); always false.
    static bool unsupportedMethod(const QString& operation);
    static QSet<QString> refusedOperations();

    // The zoom, 0.25…16; the text re-wraps at the visible width.
    double scaleFactor() const { return scaleFactor_; }
    void setScaleFactor(double factor);
    // The text's font at zoom 1.
    void setBaseFont(const QFont& font);

    // Symbols for blanks, tabs and line breaks ("showInvisible").
    bool showsInvisibles() const { return showInvisibles_; }
    void setShowsInvisibles(bool show);

    void pasteAsPlainText();
    // Where Ctrl+= puts the cursor marker; by default at the cursor.
    void setMarkerInserter(std::function<void(const QString&)> inserter);
    // The spelling service (the shared one by default).
    void setSpellingService(const SpellingService* service);
    // The misspelt ranges currently underlined.
    QList<QTextEdit::ExtraSelection> spellingSelections() const { return spelling_; }
    // Edits are checked this long after the last keystroke, and only the
    // lines they touched.
    static constexpr int spellingCheckDelayMs = 300;
    // Runs a waiting check at once.
    void checkPendingSpelling();
    // How many lines the last check read (0 before any).
    int lastSpellingCheckLineCount() const { return lastSpellingLines_; }
    // Further highlights drawn with the spelling marks (the marker at the caret).
    void setMarkerSelections(const QList<QTextEdit::ExtraSelection>& selections);

  Q_SIGNALS:
    // A supported switch changed by the user: the owner stores all nine.
    void smartAndSpellingSettingsChanged();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

  private:
    // Checks the whole text at once (spelling switched on, another service).
    void recheckSpelling();
    void noteSpellingEdit(int position, int charsAdded);
    void drawInvisibles();
    void applyZoom();

    bool quotes_ = false;
    bool dashes_ = false;
    bool spelling_on_ = false;
    bool showInvisibles_ = false;
    double scaleFactor_ = 1.0;
    double baseFontSize_ = 0;
    const SpellingService* spellingService_ = nullptr;
    QList<QTextEdit::ExtraSelection> spelling_;
    QList<QTextEdit::ExtraSelection> markerSelections_;
    // The edited stretch not yet checked (moves with later edits); null when
    // nothing waits.
    QTextCursor uncheckedSpelling_;
    QTimer* spellingTimer_ = nullptr;
    int lastSpellingLines_ = 0;
    std::function<void(const QString&)> markerInserter_;
};

// A text view that always shows its text in the comment style (grey, slanted,
// 12 points), even when formatted text is pasted. The style is how the text
// is drawn, not a change of the text: typing keeps one undo step per edit.
class CommentEditor : public QTextEdit {
    Q_OBJECT
  public:
    explicit CommentEditor(QWidget* parent = nullptr);
    static QTextCharFormat commentAttributes();
    void applyCommentFormat();

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    QSyntaxHighlighter* style_ = nullptr;
};

}  // namespace editor
