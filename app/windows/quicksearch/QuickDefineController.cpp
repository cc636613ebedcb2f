#include "windows/quicksearch/QuickDefineController.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <QVBoxLayout>

#include <map>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"
#include "foundation/text/AttributedString.h"
#include "foundation/text/LanguageDate.h"
#include "foundation/text/RtfCodec.h"
#include "foundation/ui/DynamicColor.h"
#include "model/AbbreviationSet.h"
#include "platform/FocusControl.h"
#include "windows/editor/DetailsModel.h"
#include "windows/editor/PreSuffixTextView.h"
#include "windows/editor/SpellingService.h"

namespace quickdefine {

namespace {

QuickDefineController* theQuickDefineController = nullptr;

constexpr std::chrono::milliseconds kQuickDefineHighlight{120};
constexpr std::chrono::milliseconds kQuickDefineFocusBack{300};
const QString kQuickDefineFormattedKey = QStringLiteral("defineFormattedText");
const QString kQuickDefineLanguageKey = QStringLiteral("suggestionLanguage");

// The system's hunspell dictionary of a language code ("en", "de_CH"): the
// code itself, then the code with any region.
const editor::SpellingService* quickDefineSystemSpelling(const QString& language) {
    static std::map<QString, std::unique_ptr<editor::SpellingService>> services;
    const auto found = services.find(language);
    if (found != services.end())
        return found->second.get();
    const QStringList folders = {QStringLiteral("/usr/share/hunspell"),
                                 QStringLiteral("/usr/share/myspell/dicts"),
                                 QStringLiteral("/usr/share/myspell")};
    std::unique_ptr<editor::SpellingService> chosen;
    for (const QString& folder : folders) {
        QStringList names = {language};
        if (!language.contains(QLatin1Char('_'))) {
            names << language + QLatin1Char('_') + language.toUpper();
            for (const QString& file : QDir(folder).entryList({language + QStringLiteral("_*.dic")}, QDir::Files))
                names << QFileInfo(file).completeBaseName();
        }
        for (const QString& name : names) {
            auto candidate = editor::SpellingService::withDictionary(folder, name);
            if (candidate->isAvailable()) {
                chosen = std::move(candidate);
                break;
            }
        }
        if (chosen)
            break;
    }
    if (!chosen)
        Logger::logWithLevel(-1, "QuickDefine: no dictionary for %@", language);
    return services.emplace(language, std::move(chosen)).first->second.get();
}

}  // namespace

AddKeys addKeysFor(bool windowActive, bool popupOpen, int page) {
    AddKeys keys;
    if (!windowActive || popupOpen || page < Boilerplate || page > Picture)
        return keys;
    keys.enterAdds = true;
    keys.returnAdds = page != Boilerplate;
    return keys;
}

// The window: closing it cancels; while it is open it sees the keys of its
// controls first (Return and Enter add, Ctrl turns Add into Replace).
class QuickDefineWindow final : public QWidget {
  public:
    explicit QuickDefineWindow(QuickDefineController& controller)
        : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), controller_(controller) {}

    void watchKeys(bool watch) {
        if (watch == watching_)
            return;
        watching_ = watch;
        if (watch)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        controller_.cancel();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->windowType() == Qt::Popup) {
            // A menu or list of ours closed: the window may have taken the
            // keyboard while it was open (see settleActiveWindow).
            QTimer::singleShot(0, this, [this] {
                controller_.settleActiveWindow();
                controller_.takeKeyboardAfterPopup(0);
            });
            return false;
        }
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->window() != this)
            return false;
        if (event->type() == QEvent::KeyPress)
            controller_.settleActiveWindow();
        auto* key = static_cast<QKeyEvent*>(event);
        const bool control = key->key() == Qt::Key_Control
                                 ? event->type() == QEvent::KeyPress
                                 : key->modifiers().testFlag(Qt::ControlModifier);
        if (control != controller_.commandKeyPressed())
            controller_.setCommandKeyPressed(control);
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            return controller_.handleAddKey(key->key());
        }
        // Escape is the Cancel button's key: without it a window the user
        // left from the keyboard stays open behind their work.
        if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_Escape &&
            QApplication::activePopupWidget() == nullptr) {
            controller_.cancel();
            return true;
        }
        return false;
    }

  private:
    QuickDefineController& controller_;
    bool watching_ = false;
};

QuickDefineController::QuickDefineController(QuickDefineServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    if (!services_.makeTimers)
        services_.makeTimers = [] { return makeQtQuickDefineTimers(); };
    if (!services_.spelling)
        services_.spelling = quickDefineSystemSpelling;
    if (services_.selection.clipboard == nullptr)
        services_.selection.clipboard = services_.clipboard;
    selectionCopy_ = std::make_unique<SelectionCopy>(services_.selection, services_.makeTimers());
    buildWindow();
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { settleActiveWindow(); });
    theQuickDefineController = this;
}

QuickDefineController::~QuickDefineController() {
    *alive_ = false;
    if (window_)
        window_->watchKeys(false);
    if (theQuickDefineController == this)
        theQuickDefineController = nullptr;
}

QuickDefineController* QuickDefineController::controller() { return theQuickDefineController; }

bool QuickDefineController::isActive() {
    return theQuickDefineController != nullptr && theQuickDefineController->hasOpenWindow();
}

QWidget* QuickDefineController::window() const { return window_.get(); }

bool QuickDefineController::hasOpenWindow() const { return window_ && window_->isVisible(); }

LWDefaults& QuickDefineController::defaults() const {
    return services_.defaults != nullptr ? *services_.defaults : LWDefaults::userDefaults();
}

QList<AbbreviationSet*> QuickDefineController::sets() const {
    return services_.sets ? services_.sets() : QList<AbbreviationSet*>{};
}

int QuickDefineController::currentPage() const { return tabView_->currentIndex(); }

void QuickDefineController::buildWindow() {
    window_ = std::make_unique<QuickDefineWindow>(*this);
    window_->setWindowTitle(tr("Define a Rule"));
    window_->setObjectName(QStringLiteral("QuickDefine"));
    auto* layout = new QVBoxLayout(window_.get());

    auto* segments = new QHBoxLayout;
    layout->addLayout(segments);
    typeSegments_ = new QButtonGroup(window_.get());
    const QStringList kinds = {tr("Boilerplate"), tr("Correction"), tr("Picture")};
    for (int kind = 0; kind < kinds.size(); ++kind) {
        auto* button = new QPushButton(kinds[kind]);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        typeSegments_->addButton(button, kind);
        segments->addWidget(button);
    }
    segments->addStretch();
    connect(typeSegments_, &QButtonGroup::idClicked, this, &QuickDefineController::typeChanged);

    tabView_ = new QStackedWidget;
    // Boilerplate: the abbreviation and the expansion, formatted or plain.
    auto* boilerplate = new QWidget;
    auto* boilerplateLayout = new QFormLayout(boilerplate);
    boilerplateAbbreviationField_ = new editor::PreSuffixTextView;
    boilerplateAbbreviationField_->setObjectName(QStringLiteral("boilerplate"));
    boilerplateLayout->addRow(tr("Abbreviation:"), boilerplateAbbreviationField_);
    boilerplateText_ = new QTextEdit;
    boilerplateText_->setTabChangesFocus(true);
    boilerplateLayout->addRow(tr("Expansion:"), boilerplateText_);
    formattedCheckbox_ = new QCheckBox(tr("Keep the formatting"));
    boilerplateLayout->addRow(QString(), formattedCheckbox_);
    tabView_->addWidget(boilerplate);
    // Correction: the misspelt word and the correct one.
    auto* correction = new QWidget;
    auto* correctionLayout = new QFormLayout(correction);
    correctionOriginalField_ = new editor::PreSuffixTextView;
    correctionOriginalField_->setObjectName(QStringLiteral("correction"));
    correctionLayout->addRow(tr("Misspelling:"), correctionOriginalField_);
    correctionCorrectionField_ = new QLineEdit;
    correctionLayout->addRow(tr("Correction:"), correctionCorrectionField_);
    auto* spelling = new QHBoxLayout;
    correctionLayout->addRow(tr("Guesses:"), spelling);
    correctionLanguagePopUp_ = new QComboBox;
    correctionSuggestionPopUp_ = new QComboBox;
    spelling->addWidget(correctionLanguagePopUp_);
    spelling->addWidget(correctionSuggestionPopUp_, 1);
    tabView_->addWidget(correction);
    // Picture: the abbreviation and the clipboard's image.
    auto* picture = new QWidget;
    auto* pictureLayout = new QFormLayout(picture);
    pictureAbbreviationField_ = new editor::PreSuffixTextView;
    pictureAbbreviationField_->setObjectName(QStringLiteral("picture"));
    pictureLayout->addRow(tr("Abbreviation:"), pictureAbbreviationField_);
    pictureImageView_ = new QLabel;
    pictureImageView_->setMinimumSize(160, 100);
    pictureImageView_->setAlignment(Qt::AlignCenter);
    pictureLayout->addRow(tr("Picture:"), pictureImageView_);
    tabView_->addWidget(picture);
    // Nothing to define.
    auto* empty = new QLabel(tr("The clipboard holds no text and no picture to make a rule of."));
    empty->setWordWrap(true);
    empty->setAlignment(Qt::AlignCenter);
    tabView_->addWidget(empty);
    layout->addWidget(tabView_, 1);

    auto* setRow = new QFormLayout;
    layout->addLayout(setRow);
    setPopUp_ = new QComboBox;
    setRow->addRow(tr("Set:"), setPopUp_);
    messageField_ = new QLabel;
    messageField_->setWordWrap(true);
    QPalette warning = messageField_->palette();
    warning.setColor(QPalette::WindowText, LWDynamicColor::redWarningTextColor().effectiveColor(messageField_));
    messageField_->setPalette(warning);
    layout->addWidget(messageField_);

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    cancelButton_ = new QPushButton(tr("Cancel"));
    addEditButton_ = new QPushButton(tr("Add and Edit"));
    addButton_ = new QPushButton(tr("Add"));
    for (QPushButton* button : {cancelButton_, addEditButton_, addButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    buttons->addWidget(cancelButton_);
    buttons->addStretch();
    buttons->addWidget(addEditButton_);
    buttons->addWidget(addButton_);

    connect(cancelButton_, &QPushButton::clicked, this, &QuickDefineController::cancel);
    connect(addButton_, &QPushButton::clicked, this, &QuickDefineController::addItem);
    connect(addEditButton_, &QPushButton::clicked, this, &QuickDefineController::editInQuillmate);
    connect(setPopUp_, &QComboBox::activated, this, &QuickDefineController::selectSet);
    connect(formattedCheckbox_, &QCheckBox::clicked, this,
            &QuickDefineController::formattedTextCheckboxChanged);
    connect(correctionLanguagePopUp_, &QComboBox::activated, this,
            &QuickDefineController::languagePopUpChanged);
    connect(correctionSuggestionPopUp_, &QComboBox::activated, this,
            &QuickDefineController::suggestionSelected);
    connect(boilerplateText_, &QTextEdit::textChanged, this, &QuickDefineController::boilerplateTextChanged);
    for (QLineEdit* field : {static_cast<QLineEdit*>(boilerplateAbbreviationField_),
                             static_cast<QLineEdit*>(correctionOriginalField_),
                             static_cast<QLineEdit*>(pictureAbbreviationField_)}) {
        connect(field, &QLineEdit::textChanged, this, &QuickDefineController::updateMessage);
    }
    window_->resize(460, 360);
}

// --- Opening ----------------------------------------------------------------------

void QuickDefineController::quickDefineFromSelection() {
    if (hasOpenWindow()) {
        openWindow();
        return;
    }
    if (selectionCopy_->isRunning())
        return;
    selectionCopy_->start([this, alive = alive_](SelectionOutcome outcome) {
        if (*alive)
            defineFromContents(outcome.contents);
    });
}

void QuickDefineController::quickDefineFromClipboard() {
    if (hasOpenWindow()) {
        // The open window keeps its contents and its set.
        openWindow();
        return;
    }
    if (services_.clipboard == nullptr) {
        defineFromContents({});
        return;
    }
    services_.clipboard->saveInBackground(SelectionCopy::readLimits,
                                          [this, alive = alive_](platform::ClipboardSaveResult read) {
                                              if (!*alive)
                                                  return;
                                              if (!read.contents) {
                                                  Logger::logWithLevel(Logger::Info,
                                                                       "QuickDefine: clipboard not read: %@",
                                                                       read.failure);
                                              }
                                              defineFromContents(read.contents.value_or(
                                                  platform::ClipboardContents{}));
                                          });
}

void QuickDefineController::defineFromContents(const platform::ClipboardContents& contents) {
    if (hasOpenWindow()) {
        openWindow();
        return;
    }
    fillSetPopUp();
    getClipboardData(offerFromContents(contents));
}

void QuickDefineController::fillSetPopUp() {
    setPopUp_->clear();
    popUpSets_ = sets();
    for (AbbreviationSet* set : popUpSets_)
        setPopUp_->addItem(set->visibleName());
    if (auto* view = qobject_cast<QListView*>(setPopUp_->view())) {
        for (int row = 0; row < popUpSets_.size(); ++row)
            view->setRowHidden(row, popUpSets_[row]->isSubscribed());
    }
    selectedSet_ = nullptr;
}

void QuickDefineController::setListReloaded() {
    // The old sets are gone: what the fields show of the chosen one was
    // noted when it was chosen, and nothing of it is looked at now.
    const bool wasChosen = selectedSet_ != nullptr;
    const QString chosen = wasChosen ? chosenSet_.uuid : QString();
    // The fields' changes below ask for the rule they form: with no set.
    selectedSet_ = nullptr;
    for (editor::PreSuffixTextView* field :
         {boilerplateAbbreviationField_, correctionOriginalField_, pictureAbbreviationField_}) {
        QString text = field->text();
        if (wasChosen) {
            if (!chosenSet_.prefix.isEmpty() && text.startsWith(chosenSet_.prefix))
                text.remove(0, chosenSet_.prefix.size());
            if (!chosenSet_.suffix.isEmpty() && text.endsWith(chosenSet_.suffix))
                text.chop(chosenSet_.suffix.size());
        }
        field->setPrefix(QString());
        field->setSuffix(QString());
        field->setPatternTemplates({});
        field->setText(text);
    }
    fillSetPopUp();
    if (!hasOpenWindow()) {
        return;
    }
    const int page = currentPage();
    if (page < Boilerplate || page > Picture) {
        selectDefaultSet();
        updateMessage();
        return;
    }
    setPopUp_->setEnabled(true);
    AbbreviationSet* set = nullptr;
    for (AbbreviationSet* offered : std::as_const(popUpSets_)) {
        if (!chosen.isEmpty() && offered->uuid() == chosen) {
            set = offered;
            break;
        }
    }
    if (set == nullptr) {
        set = chooseDefaultSet(popUpSets_, page, defaults());
    }
    setPopUp_->setCurrentIndex(set != nullptr ? int(popUpSets_.indexOf(set)) : -1);
    setSelectedSet(set);
    updateMessage();
}

void QuickDefineController::clearBoilerplateExpansion() {
    programmaticTextChange_ = true;
    boilerplateText_->clear();
    programmaticTextChange_ = false;
}

void QuickDefineController::setBoilerplateRichMode(bool rich) {
    richMode_ = rich;
    boilerplateText_->setAcceptRichText(rich);
    if (!rich) {
        boilerplateText_->setCurrentCharFormat(QTextCharFormat());
        boilerplateText_->document()->setDefaultFont(boilerplateText_->font());
    }
}

void QuickDefineController::getClipboardData(const ClipboardOffer& offer) {
    const bool formatted = offer.isFormatted();
    for (QLineEdit* field : {static_cast<QLineEdit*>(boilerplateAbbreviationField_),
                             static_cast<QLineEdit*>(correctionOriginalField_),
                             static_cast<QLineEdit*>(pictureAbbreviationField_)}) {
        field->clear();
    }
    for (editor::PreSuffixTextView* field :
         {boilerplateAbbreviationField_, correctionOriginalField_, pictureAbbreviationField_}) {
        field->setPrefix(QString());
        field->setSuffix(QString());
        field->setPatternTemplates({});
    }
    correctionCorrectionField_->clear();
    formattedCheckbox_->hide();
    clearBoilerplateExpansion();
    setBoilerplateRichMode(formatted);
    programmaticTextChange_ = true;
    if (formatted && !offer.rtf.isEmpty()) {
        RtfCodec::read(offer.rtf).text.writeToDocument(*boilerplateText_->document());
    } else if (formatted) {
        boilerplateText_->setHtml(offer.html);
    } else {
        boilerplateText_->setPlainText(offer.plainText);
    }
    programmaticTextChange_ = false;

    const Proposal proposal = propose(offer.plainText, boilerplateText_->toPlainText(), !offer.image.isNull());
    originalString_ = proposal.original;
    for (int kind = Boilerplate; kind <= Picture; ++kind)
        typeSegments_->button(kind)->setEnabled(proposal.enabled[kind]);
    if (proposal.enabled[Correction]) {
        correctionOriginalField_->setText(originalString_);
        correctionCorrectionField_->setText(originalString_);
        setupLanguages();
        enterGuesses();
    }
    if (formatted) {
        richTextData_ = RtfCodec::write(AttributedString::fromDocument(*boilerplateText_->document()));
        formattedCheckbox_->setVisible(true);
        formattedCheckbox_->setEnabled(true);
        const bool keep = defaults().boolForKey(kQuickDefineFormattedKey);
        formattedCheckbox_->setChecked(keep);
        if (!keep)
            formattedTextCheckboxChanged(false);
    } else {
        richTextData_.reset();
    }
    picture_ = offer.image;
    pictureImageView_->setPixmap(picture_.isNull() ? QPixmap()
                                                   : QPixmap::fromImage(picture_.scaled(
                                                         240, 160, Qt::KeepAspectRatio,
                                                         Qt::SmoothTransformation)));
    const bool something = proposal.hasSomethingToDefine();
    addButton_->setEnabled(something);
    addEditButton_->setEnabled(something);
    if (something) {
        typeSegments_->setExclusive(true);
        typeSegments_->button(proposal.kind)->setChecked(true);
        tabView_->setCurrentIndex(proposal.kind);
    } else {
        typeSegments_->setExclusive(false);
        for (QAbstractButton* button : typeSegments_->buttons())
            button->setChecked(false);
        tabView_->setCurrentIndex(EmptyPage);
    }
    selectDefaultSet();
    openWindow();
    updateMessage();
    focusForKind(currentPage());
}

void QuickDefineController::focusForKind(int kind) {
    switch (kind) {
        case Picture:
            pictureAbbreviationField_->setFocus();
            break;
        case Correction:
            correctionCorrectionField_->setFocus();
            correctionCorrectionField_->end(false);
            break;
        case Boilerplate:
            boilerplateAbbreviationField_->setFocus();
            break;
        default:
            break;
    }
}

void QuickDefineController::openWindow() {
    const bool wasOpen = hasOpenWindow();
    if (!wasOpen && services_.focus && services_.focus->available())
        previousWindow_ = services_.focus->currentWindow();
    if (!wasOpen) {
        commandKeyPressed_ = false;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
        }
    }
    if (!wasOpen)
        openedUnderPopup_ = false;
    if (QApplication::activePopupWidget() != nullptr)
        openedUnderPopup_ = true;
    window_->show();
    window_->raise();
    window_->activateWindow();
    window_->watchKeys(true);
    takeKeyboardWhenShown(0);
}

void QuickDefineController::takeKeyboardAfterPopup(int attempt) {
    if (!openedUnderPopup_ || !hasOpenWindow() || QApplication::activePopupWidget() != nullptr)
        return;
    platform::FocusControl* focus = services_.focus.get();
    const bool focusKnown = focus != nullptr && focus->available();
    const auto ours = static_cast<platform::FocusControl::WindowId>(window_->winId());
    if (attempt == 0) {
        // When the last menu closes the toolkit activates the window it
        // counts as active, the set editor that opened the menu, and the
        // user's Return would go there. The request goes out behind the
        // toolkit's own, on the same connection, so that it comes last.
        window_->raise();
        window_->activateWindow();
    } else if (focusKnown && focus->keyboardWindow() != ours) {
        if (attempt == 1) {
            focus->activateWindow(ours, focus->serverTime());
        } else {
            Logger::logWithLevel(Logger::Trace, "QuickDefine: the keyboard is taken back without the window manager");
            focus->setKeyboardWindow(ours);
        }
    }
    if (!focusKnown || attempt >= 2 || (attempt > 0 && focus->keyboardWindow() == ours)) {
        openedUnderPopup_ = false;
        return;
    }
    QTimer::singleShot(150, window_.get(), [this, attempt] { takeKeyboardAfterPopup(attempt + 1); });
}

void QuickDefineController::takeKeyboardWhenShown(int attempt) {
    if (!services_.focus || !services_.focus->available() || !hasOpenWindow())
        return;
    // The server gives the keyboard only to a mapped window: wait for it on
    // a timer (at most 2 s), never in a loop that holds up the user's keys.
    constexpr int kAttempts = 200;
    if (!(window_->windowHandle() && window_->windowHandle()->isExposed())) {
        if (attempt < kAttempts) {
            QTimer::singleShot(10, window_.get(), [this, attempt] { takeKeyboardWhenShown(attempt + 1); });
        }
        return;
    }
    window_->activateWindow();
    // Asked with the server's time of now, right after the user's command: a
    // window manager refuses the keyboard to a request that looks older than
    // the user's last key elsewhere, which the toolkit's own time stamp of
    // our last event soon is in a program that runs for long.
    if (!services_.focus->activateWindow(window_->winId(), services_.focus->serverTime()))
        Logger::logWithLevel(Logger::Trace, "QuickDefine: the window could not take the keyboard");
}

bool QuickDefineController::windowHasKeyboard() const {
    const QWindow* handle = window_->windowHandle();
    return (handle != nullptr && QGuiApplication::focusWindow() == handle) || window_->isActiveWindow();
}

void QuickDefineController::settleActiveWindow() {
    // While any pop-up of ours is open (a menu of the set editor, a list of
    // a pop-up button), the toolkit takes no note of which window gets the
    // keyboard, and it does not look again when the pop-up closes: our
    // window then has the keyboard while the toolkit still names another
    // window of ours the active one, until the keyboard moves again. That
    // window would keep the keys' focus for itself and our window would
    // count as inactive; the window system's word is taken instead.
    const QWindow* handle = window_->windowHandle();
    if (!hasOpenWindow() || handle == nullptr || QGuiApplication::focusWindow() != handle ||
        QApplication::activePopupWidget() != nullptr || QApplication::activeWindow() == window_.get()) {
        return;
    }
    Logger::logWithLevel(Logger::Trace, "QuickDefine: the window has the keyboard, made active");
    QApplication::setActiveWindow(window_.get());
}

void QuickDefineController::closeWindow() {
    window_->watchKeys(false);
    window_->hide();
    selectedSet_ = nullptr;
    richTextData_.reset();
    originalString_.clear();
    commandKeyPressed_ = false;
    openedUnderPopup_ = false;
    if (services_.focus && services_.focus->available() && previousWindow_ != 0 &&
        !services_.focus->restoreWindow(previousWindow_, kQuickDefineFocusBack)) {
        Logger::logWithLevel(Logger::Trace, "QuickDefine: the focus did not go back in time");
    }
    previousWindow_ = 0;
    Q_EMIT windowClosed();
}

// --- Sets, prefixes and suffixes ------------------------------------------------------

void QuickDefineController::selectDefaultSet() {
    const int page = currentPage();
    if (page < Boilerplate || page > Picture) {
        setPopUp_->setCurrentIndex(popUpSets_.isEmpty() ? -1 : 0);
        setPopUp_->setEnabled(false);
        setSelectedSet(nullptr);
        return;
    }
    setPopUp_->setEnabled(true);
    AbbreviationSet* set = chooseDefaultSet(popUpSets_, page, defaults());
    setPopUp_->setCurrentIndex(set != nullptr ? int(popUpSets_.indexOf(set)) : -1);
    setSelectedSet(set);
}

void QuickDefineController::setSelectedSet(AbbreviationSet* set) {
    if (set == selectedSet_)
        return;
    AbbreviationSet* old = selectedSet_;
    for (editor::PreSuffixTextView* field :
         {boilerplateAbbreviationField_, correctionOriginalField_, pictureAbbreviationField_}) {
        const QString text = swapPrefixAndSuffix(field->text(), old, set);
        field->setPrefix(set != nullptr ? QMUtilities::stringWithVisibleSpaces(set->prefixString()) : QString());
        field->setSuffix(set != nullptr ? QMUtilities::stringWithVisibleSpaces(set->suffixString()) : QString());
        field->setPatternTemplates(set != nullptr ? set->patternTemplates() : QStringList{});
        field->setText(text);
    }
    selectedSet_ = set;
    chosenSet_ = {};
    if (set != nullptr) {
        chosenSet_.uuid = set->uuid();
        chosenSet_.prefix = QMUtilities::stringWithVisibleSpaces(set->prefixString());
        chosenSet_.suffix = QMUtilities::stringWithVisibleSpaces(set->suffixString());
    }
    updateOriginalFieldFormat();
}

void QuickDefineController::updateOriginalFieldFormat() {
    // The field shows its text anew, so the set's fixed parts are drawn.
    if (editor::PreSuffixTextView* field = originalFieldForCurrentType())
        field->update();
}

editor::PreSuffixTextView* QuickDefineController::originalFieldForCurrentType() const {
    switch (currentPage()) {
        case Boilerplate:
            return boilerplateAbbreviationField_;
        case Correction:
            return correctionOriginalField_;
        case Picture:
            return pictureAbbreviationField_;
        default:
            return nullptr;
    }
}

void QuickDefineController::selectSet(int index) {
    if (index >= 0 && index < popUpSets_.size()) {
        const int page = currentPage();
        if (page >= Boilerplate && page <= Picture)
            rememberDefaultSet(defaults(), page, *popUpSets_[index]);
        setSelectedSet(popUpSets_[index]);
    }
    updateMessage();
    updateOriginalFieldFormat();
    if (editor::PreSuffixTextView* field = originalFieldForCurrentType())
        field->setFocus();
}

void QuickDefineController::typeChanged(int kind) {
    if (kind < Boilerplate || kind > Picture || !typeSegments_->button(kind)->isEnabled())
        return;
    typeSegments_->setExclusive(true);
    typeSegments_->button(kind)->setChecked(true);
    tabView_->setCurrentIndex(kind);
    selectDefaultSet();
    updateMessage();
    updateOriginalFieldFormat();
    if (editor::PreSuffixTextView* field = originalFieldForCurrentType())
        field->setFocus();
}

// --- Formatting ----------------------------------------------------------------------

void QuickDefineController::formattedTextCheckboxChanged(bool checked) {
    defaults().setBoolForKey(checked, kQuickDefineFormattedKey);
    programmaticTextChange_ = true;
    if (checked) {
        setBoilerplateRichMode(true);
        if (richTextData_)
            RtfCodec::read(*richTextData_).text.writeToDocument(*boilerplateText_->document());
    } else {
        // The formatting is kept aside, so that ticking the box again
        // brings it back.
        const QString plain = boilerplateText_->toPlainText();
        richTextData_ = RtfCodec::write(AttributedString::fromDocument(*boilerplateText_->document()));
        boilerplateText_->clear();
        setBoilerplateRichMode(false);
        boilerplateText_->setPlainText(plain);
    }
    programmaticTextChange_ = false;
    updateMessage();
}

void QuickDefineController::boilerplateTextChanged() {
    if (programmaticTextChange_)
        return;
    updateMessage();
    if (!formattedCheckbox_->isHidden() && !formattedCheckbox_->isChecked()) {
        // The user edited the plain text: the kept formatting no longer fits it.
        formattedCheckbox_->setEnabled(false);
        richTextData_.reset();
    }
}

// --- Spelling guesses ---------------------------------------------------------------------

void QuickDefineController::setupLanguages() {
    QStringList languages = services_.languages ? services_.languages()
                                                : LocaleExtensions::preferredLanguagesWithoutRegions();
    if (languages.isEmpty())
        languages = {QStringLiteral("en")};
    correctionLanguagePopUp_->clear();
    const QString chosen = defaults().stringForKey(kQuickDefineLanguageKey);
    int selected = 0;
    for (const QString& code : languages) {
        if (code == chosen)
            selected = correctionLanguagePopUp_->count();
        const QString name = LocaleExtensions::localizedNameOfLanguage(code);
        correctionLanguagePopUp_->addItem(name.isEmpty() ? code : name, code);
    }
    correctionLanguagePopUp_->setCurrentIndex(selected);
}

void QuickDefineController::enterGuesses() {
    QString language = correctionLanguagePopUp_->currentData().toString();
    if (language.isEmpty())
        language = QStringLiteral("en");
    QStringList guesses;
    if (const editor::SpellingService* spelling = services_.spelling(language);
        spelling != nullptr && spelling->isAvailable() && !originalString_.isEmpty()) {
        guesses = spelling->suggestions(originalString_);
    }
    correctionSuggestionPopUp_->clear();
    correctionSuggestionPopUp_->addItem(suggestionsTitle(guesses.size()));
    correctionSuggestionPopUp_->addItems(guesses);
    correctionSuggestionPopUp_->setCurrentIndex(0);
    correctionSuggestionPopUp_->setEnabled(!guesses.isEmpty());
    if (!guesses.isEmpty())
        correctionCorrectionField_->setText(guesses.front());
}

void QuickDefineController::languagePopUpChanged(int index) {
    if (index >= 0 && index < correctionLanguagePopUp_->count()) {
        correctionLanguagePopUp_->setCurrentIndex(index);
        defaults().setStringForKey(correctionLanguagePopUp_->itemData(index).toString(), kQuickDefineLanguageKey);
    }
    enterGuesses();
    updateMessage();
}

void QuickDefineController::suggestionSelected(int index) {
    if (index > 0 && index < correctionSuggestionPopUp_->count())
        correctionCorrectionField_->setText(correctionSuggestionPopUp_->itemText(index));
    correctionSuggestionPopUp_->setCurrentIndex(0);
    updateMessage();
}

// --- The rule ----------------------------------------------------------------------------

AbbreviationPtr QuickDefineController::quickAbbreviation() const {
    const int page = currentPage();
    if (page < Boilerplate || page > Picture || selectedSet_ == nullptr)
        return nullptr;
    RuleDraft draft;
    draft.kind = page;
    switch (page) {
        case Picture:
            if (picture_.isNull())
                return nullptr;
            draft.abbreviationText = pictureAbbreviationField_->text();
            draft.picture = picture_;
            break;
        case Correction:
            draft.abbreviationText = correctionOriginalField_->text();
            draft.text = correctionCorrectionField_->text();
            break;
        default:
            draft.abbreviationText = boilerplateAbbreviationField_->text();
            draft.text = boilerplateText_->toPlainText();
            if (richMode_)
                draft.rtf = RtfCodec::write(AttributedString::fromDocument(*boilerplateText_->document()));
            break;
    }
    return formRule(draft, selectedSet_);
}

void QuickDefineController::updateMessage() {
    if (!window_)
        return;
    addButton_->setText(tr("Add"));
    const bool something = currentPage() != EmptyPage;
    addButton_->setEnabled(something && selectedSet_ != nullptr);
    addEditButton_->setEnabled(something && selectedSet_ != nullptr);
    QString message;
    if (const AbbreviationPtr rule = quickAbbreviation()) {
        rule->setContainingSetTemporarily(selectedSet_);
        rule->updateStatusOnly();
        // The proposal is not in the set yet: where it would keep one of the
        // set's rules from firing (a longer one, or the same text of a later
        // identity), the status line names that rule as it will once added.
        message = editor::statusMessage(editor::statusFactsFor(rule.get()));
        rule->setContainingSetTemporarily(nullptr);
        if (commandKeyPressed_ && ruleToReplace(*rule, *selectedSet_))
            addButton_->setText(tr("Replace"));
    }
    messageField_->setText(message);
}

void QuickDefineController::setCommandKeyPressed(bool pressed) {
    commandKeyPressed_ = pressed;
    updateMessage();
}

AddKeys QuickDefineController::addKeys() const {
    return addKeysFor(windowHasKeyboard(), QApplication::activePopupWidget() != nullptr, currentPage());
}

bool QuickDefineController::handleAddKey(int key) {
    const AddKeys keys = addKeys();
    const bool adds = (key == Qt::Key_Enter && keys.enterAdds) || (key == Qt::Key_Return && keys.returnAdds);
    if (adds)
        pushAddButton();
    return adds;
}

void QuickDefineController::pushAddButton() {
    if (!hasOpenWindow()) {
        Logger::logWithLevel(Logger::Info, "QuickDefine: removing left-over hotkey");
        return;
    }
    if (pushing_)
        return;
    pushing_ = true;
    addButton_->setDown(true);
    // The pressed button shows for a moment, on a timer: the keys the user
    // types meanwhile are not held up.
    auto timers = std::shared_ptr<QuickDefineTimers>(services_.makeTimers());
    timers->after(kQuickDefineHighlight, [this, alive = alive_, timers] {
        if (!*alive)
            return;
        pushing_ = false;
        addButton_->setDown(false);
        if (hasOpenWindow() && addButton_->isEnabled())
            addButton_->click();
    });
}

void QuickDefineController::addItemOpenWindow(bool openEditor) {
    const AbbreviationPtr rule = quickAbbreviation();
    AbbreviationSet* set = selectedSet_;
    if (!rule || set == nullptr) {
        // No set to receive it: the window stays, with what the user typed.
        QApplication::beep();
        return;
    }
    const bool replace = commandKeyPressed_ ||
                         QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
    const int page = currentPage();
    const QString correctWord = correctionCorrectionField_->text();
    const AddResult added = addToSet(rule, *set, replace);
    Logger::logWithLevel(Logger::Info, "QuickDefine: rule %@ %s", added.target->uuid(),
                         added.replaced ? "replaced" : "added");
    if (services_.ruleAdded)
        services_.ruleAdded(*set, added.target, openEditor);
    if (page == Correction && services_.clipboard != nullptr) {
        // The right word, ready to paste over the misspelt one.
        services_.clipboard->publish({{QStringLiteral("text/plain"), correctWord.toUtf8()}});
    }
    closeWindow();
    if (services_.flushAbbreviations)
        services_.flushAbbreviations();
}

}  // namespace quickdefine
