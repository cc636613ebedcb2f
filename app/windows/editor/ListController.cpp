#include "windows/editor/ListController.h"

#include "windows/support/HelpCentre.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QVBoxLayout>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"
#include "foundation/text/LanguageDate.h"
#include "foundation/text/RtfCodec.h"
#include "model/setlist/SetStorage.h"
#include "windows/editor/DetailsModel.h"
#include "windows/editor/SetTrustBanner.h"
#include "windows/editor/editing/EditingSupport.h"

namespace editor {

namespace {

ListController* sharedController = nullptr;

}  // namespace

ListWindow::ListWindow(ListController& controller) : controller_(controller) {
    setObjectName("ListWindow");
    setWindowTitle(QStringLiteral("Quillmate"));
}

void ListWindow::setUpColumnsAccordingToStatisticsMode() {
    controller_.tables().setUpColumnsAccordingToStatisticsMode();
}

void ListWindow::closeEvent(QCloseEvent* event) {
    // The window closes only through the controller, which saves first.
    event->ignore();
    controller_.close();
}

void ListWindow::keyPressEvent(QKeyEvent* event) {
    if (!controller_.handleWindowKey(event)) {
        QMainWindow::keyPressEvent(event);
    }
}


ListController::ListController(const SetListSource& sets, LWDefaults& defaults,
                               SetStorage* storage)
    : defaults_(defaults), sets_(sets), storage_(storage) {
    Logger::logWithLevel(-1, "awakeFromNib");
    sharedController = this;
    buildWindow();
}

ListController::~ListController() {
    if (sharedController == this) {
        sharedController = nullptr;
    }
}

ListController* ListController::controller() {
    return sharedController;
}

void ListController::buildWindow() {
    window_ = std::make_unique<ListWindow>(*this);
    window_->resize(1000, 700);

    ToolbarTarget target;
    target.searchUsingToolbarTextField = [this](const QString& text) {
        if (editing_) {
            editing_->search().searchUsingToolbarTextField();
        } else {
            tables_->setSearchText(text);
        }
    };
    target.showHelp = [this] { showHelp(); };
    toolbar_ = new EditorToolbar(target, window_.get());
    window_->addToolBar(Qt::TopToolBarArea, toolbar_);

    detailSplit_ = new QSplitter(Qt::Vertical, window_.get());
    detailSplit_->setObjectName("DetailSplitView");
    tables_ = std::make_unique<SetEditorTables>(sets_, defaults_, detailSplit_);
    detailSplit_->addWidget(tables_->listSplitView());

    auto* details = new QWidget(detailSplit_);
    auto* layout = new QVBoxLayout(details);
    layout->addWidget(new SetTrustBanner(*tables_, details));
    auto* abbrRow = new QHBoxLayout;
    abbreviationLabel_ = new QLabel(tr("Abbreviation:"), details);
    abbrField_ = new AbbrTextField(details);
    abbrField_->setObjectName("abbrField");
    casePopUp_ = new QComboBox(details);
    casePopUp_->setObjectName("casePopUp");
    casePopUp_->addItem(tr("Match case"), 0);
    casePopUp_->addItem(tr("Ignore case"), 1);
    casePopUp_->addItem(tr("Adapt case"), 2);
    wholeWordPopUp_ = new QComboBox(details);
    wholeWordPopUp_->setObjectName("wholeWordPopUp");
    wholeWordPopUp_->addItem(tr("Anywhere"), 0);
    wholeWordPopUp_->addItem(tr("Whole word"), 1);
    expansionTypePopUp_ = new QComboBox(details);
    expansionTypePopUp_->setObjectName("expansionTypePopUp");
    expansionTypePopUp_->addItem(tr("Plain Text"), 0);
    expansionTypePopUp_->addItem(tr("Picture"), 1);
    expansionTypePopUp_->addItem(tr("Formatted Text"), 2);
    expansionTypePopUp_->addItem(tr("HTML"), 3);
    languagePopUp_ = new QComboBox(details);
    languagePopUp_->setObjectName("languagePopUp");
    languagePopUp_->setToolTip(tr("Language of date markers"));
    chainWithPreviousButton_ = new QCheckBox(tr("Chain with previous"), details);
    chainWithNextButton_ = new QCheckBox(tr("Chain with next"), details);
    abbrRow->addWidget(abbreviationLabel_);
    abbrRow->addWidget(abbrField_, 1);
    abbrRow->addWidget(casePopUp_);
    abbrRow->addWidget(wholeWordPopUp_);
    abbrRow->addWidget(expansionTypePopUp_);
    abbrRow->addWidget(languagePopUp_);
    abbrRow->addWidget(chainWithPreviousButton_);
    abbrRow->addWidget(chainWithNextButton_);
    layout->addLayout(abbrRow);
    errorField_ = new QLabel(details);
    errorField_->setObjectName("errorField");
    errorField_->setStyleSheet(QStringLiteral("color: rgb(204, 0, 0);"));
    layout->addWidget(errorField_);
    // Tab 0 the text editor, tab 1 the picture.
    tabView_ = new QStackedWidget(details);
    expField_ = new QMExpTextView(tabView_);
    expField_->setObjectName("expField");
    tabView_->addWidget(expField_);
    auto* picturePage = new QWidget(tabView_);
    auto* pictureLayout = new QVBoxLayout(picturePage);
    pictField_ = new QLabel(picturePage);
    pictField_->setObjectName("pictField");
    pictField_->setAlignment(Qt::AlignCenter);
    imageEmptyStateBox_ = new QLabel(tr("Paste a picture here with the button below."), picturePage);
    imageEmptyStateBox_->setAlignment(Qt::AlignCenter);
    pictPasteButton_ = new QPushButton(tr("Paste Picture"), picturePage);
    pictureLayout->addWidget(pictField_, 1);
    pictureLayout->addWidget(imageEmptyStateBox_);
    pictureLayout->addWidget(pictPasteButton_, 0, Qt::AlignHCenter);
    tabView_->addWidget(picturePage);
    layout->addWidget(tabView_, 1);
    detailSplit_->addWidget(details);
    detailSplit_->setChildrenCollapsible(false);
    connect(detailSplit_, &QSplitter::splitterMoved, this, [this](int pos, int) {
        const int wanted = static_cast<int>(constrainedSplitPosition(
            pos, detailSplit_->height(), detailSplit_->handleWidth(), detailSplitLimits.minimum,
            detailSplitLimits.reserve));
        if (wanted != pos) {
            detailSplit_->setSizes({wanted, std::max(0, detailSplit_->height() - wanted)});
        }
    });
    window_->setCentralWidget(detailSplit_);
    htmlFormatter_ = std::make_unique<HTMLFormatter>(expField_);

    connect(tables_.get(), &SetEditorTables::selectionChanged, this, [this] {
        setEditingNewItem(false);
        updateDetails();
    });
    connect(tables_.get(), &SetEditorTables::typedInTable, this,
            [this](QWidget* table, const QString& text, double time) {
                if (typeSelect(table, text, time)) {
                    table->setFocus();
                }
            });
    connect(abbrField_, &AbbrTextField::abbreviationEdited, this,
            &ListController::abbreviationEdited);
    connect(abbrField_, &QLineEdit::editingFinished, this,
            &ListController::abbreviationEditingFinished);
    connect(abbrField_, &AbbrTextField::enterSearchField, this, [this] {
        if (QLineEdit* search = toolbar_->searchField()) {
            search->setFocus();
            search->selectAll();
        }
    });
    connect(expField_, &QTextEdit::textChanged, this, &ListController::expansionTextChanged);
    connect(expField_, &QMExpTextView::smartAndSpellingSettingsChanged, this,
            &ListController::saveSmartAndSpellingSettings);
    connect(tables_.get(), &SetEditorTables::deleteKeyInTable, this, &ListController::removeSelection);
    connect(languagePopUp_, &QComboBox::activated, this, &ListController::changeLanguage);
    connect(chainWithPreviousButton_, &QCheckBox::clicked, this, &ListController::changeChainPrevious);
    connect(chainWithNextButton_, &QCheckBox::clicked, this, &ListController::changeChainNext);
    connect(pictPasteButton_, &QPushButton::clicked, this, &ListController::pastePicture);
    connect(casePopUp_, &QComboBox::activated, this, &ListController::caseChosen);
    connect(wholeWordPopUp_, &QComboBox::activated, this, &ListController::wholeWordChosen);
    connect(expansionTypePopUp_, &QComboBox::activated, this, &ListController::changeExpansionType);
    editing_ = std::make_unique<editing::EditingSupport>(*this, storage_);
    appleIntelligenceButton_ = makeLanguageModelButton(expField_->parentWidget());
    editing_->expansion().markerRow()->addWidget(appleIntelligenceButton_);
    // The window's Delete key removes through the editing commands, which
    // never remove the last set.
    editingCommands_.removeAbbreviation = [this] { editing_->commands().removeAbbreviation(); };
    editingCommands_.removeSet = [this] { editing_->commands().removeSet(); };
    // "Make Formatted" after inserting a formatted document into plain text.
    editing_->setMakeFormatted([this] { changeExpansionType(expansionTypePopUp_->findData(2)); });
    commandBar_ = installEditingMenus(*this);
    updateDetails();
}

void ListController::open() {
    Logger::logWithLevel(-1, "OPEN WINDOW");
    window_->show();
    // On X11 this asks the window manager through _NET_ACTIVE_WINDOW, which
    // also brings a window from another desktop.
    window_->raise();
    window_->activateWindow();
    tables_->setUpColumnsAccordingToStatisticsMode();
}

void ListController::close() {
    Logger::logWithLevel(-1, "close");
    setEditingNewItem(false);
    if (AbbreviationSet* set = tables_->selectedSet()) {
        if (storage_) {
            storage_->saveImmediatelyIfNeeded(*set);
        } else {
            saveSelectedSet(QStringLiteral("close"), nullptr);
        }
    }
    window_->hide();
}

bool ListController::isWindowVisible() const {
    return window_->isVisible();
}

void ListController::setEditingNewItem(bool editing) {
    editingNewItem_ = editing;
    suppressEmptyAbbrMessage_ = editing;
}

void ListController::saveSelectedSet(const QString& reason, Abbreviation* rule) {
    if (AbbreviationSet* set = tables_->selectedSet()) {
        set->saveChangedAbbreviation(reason, rule);
    }
}

QString ListController::abbrFieldString() const {
    QString text = abbrField_->text();
    text.replace(QMUtilities::visibleSpace(), QStringLiteral(" "));
    return text;
}

QString ListController::abbreviationStatusMessage() const {
    const AbbreviationPtr rule = selectedAbbreviation();
    return statusMessage(statusFactsFor(rule.get()));
}

void ListController::updateDetails() {
    const AbbreviationPtr rule = selectedAbbreviation();
    AbbreviationSet* set = tables_->selectedSet();
    const bool restricted = rule && rule->containingSet() && rule->containingSet()->restrictedEditing();
    const bool editable = rule && !restricted;
    abbreviationLabel_->setText(rule && rule->isRegularExpression() ? tr("Regular Expression:")
                                                                    : tr("Abbreviation:"));
    if (rule) {
        QString shown = QMUtilities::stringWithVisibleSpaces(rule->abbreviationDisplay());
        if (set) {
            const QString prefix = QMUtilities::stringWithVisibleSpaces(set->prefixString());
            const QString suffix = QMUtilities::stringWithVisibleSpaces(set->suffixString());
            if (!prefix.isEmpty() && !shown.startsWith(prefix)) {
                shown.prepend(prefix);
            }
            if (!suffix.isEmpty() && !shown.endsWith(suffix)) {
                shown.append(suffix);
            }
        }
        // The set's fixed parts cannot be edited in the field.
        abbrField_->setPrefix(set ? QMUtilities::stringWithVisibleSpaces(set->prefixString()) : QString());
        abbrField_->setSuffix(set ? QMUtilities::stringWithVisibleSpaces(set->suffixString()) : QString());
        abbrField_->setPatternTemplates(set ? set->patternTemplates() : QStringList());
        abbrField_->setText(shown);
        abbrField_->setShowsFixedPrefix(set && !set->prefixString().isEmpty());
        // Showing a rule changes it only where a value differs and the set
        // allows editing.
        const ShownRuleState state = showRule(*rule, abbrFieldString(), editingNewItem_);
        casePopUp_->setCurrentIndex(std::max(0, state.casePopUp.selectedTag));
        casePopUp_->setEnabled(state.casePopUp.enabled);
        wholeWordPopUp_->setCurrentIndex(state.wholeWord.selectedTag);
        wholeWordPopUp_->setEnabled(state.wholeWord.enabled);
        if (state.changedRule) {
            saveSelectedSet(QStringLiteral("updateCaseButtons"), rule.get());
        }
        loadExpansion(*rule);
    } else {
        abbrField_->setPrefix(QString());
        abbrField_->setSuffix(QString());
        abbrField_->setPatternTemplates({});
        abbrField_->clear();
        ignoreExpansionTextChanges_ = true;
        expField_->clear();
        ignoreExpansionTextChanges_ = false;
        casePopUp_->setCurrentIndex(0);
        casePopUp_->setEnabled(false);
        wholeWordPopUp_->setCurrentIndex(0);
        wholeWordPopUp_->setEnabled(false);
    }
    abbrField_->rememberOriginalString();
    abbrField_->setEnabled(true);  // formats reach an enabled field only
    refreshAbbreviationFormats();
    abbrField_->setEnabled(editable);
    expField_->setReadOnly(!editable);
    showAbbreviationStatus(rule.get());

    const bool regex = rule && rule->isRegularExpression();
    chainWithPreviousButton_->setVisible(regex);
    chainWithNextButton_->setVisible(regex);
    chainWithPreviousButton_->setChecked(rule && rule->chainWithPrevious());
    chainWithNextButton_->setChecked(rule && rule->chainWithNext());
    chainWithPreviousButton_->setEnabled(editable);
    chainWithNextButton_->setEnabled(editable);
    setupLanguagePopUpForAbbreviation(rule.get(), editable);
    const int typeTag = !rule ? 0 : (rule->isHTML() ? 3 : rule->expansionType());
    expansionTypePopUp_->setCurrentIndex(std::max(0, expansionTypePopUp_->findData(typeTag)));
    expansionTypePopUp_->setEnabled(rule && editable);
    const bool picture = rule && rule->expansionType() == Abbreviation::PictureType;
    tabView_->setCurrentIndex(picture ? 1 : 0);
    const std::optional<QImage> image = picture ? rule->picture() : std::nullopt;
    pictField_->setPixmap(image ? QPixmap::fromImage(*image) : QPixmap());
    imageEmptyStateBox_->setVisible(picture && rule->pictureIsEmpty());
    pictPasteButton_->setEnabled(editable);
    if (appleIntelligenceButton_) {
        updateLanguageModelButton(*appleIntelligenceButton_, editable, picture);
    }
}

bool ListController::selectedRuleIsEditable() const {
    const AbbreviationPtr rule = selectedAbbreviation();
    return rule && !(rule->containingSet() && rule->containingSet()->restrictedEditing());
}

void ListController::refreshAbbreviationFormats() {
    AbbreviationContext context;
    context.prefix = abbrField_->prefix();
    context.suffix = abbrField_->suffix();
    context.patternTemplates = abbrField_->patternTemplates();
    const DisplayText shown = abbreviationDisplayForm(abbrField_->text(), context);
    // A form that changes the text (parts set off by bars) is not drawn here.
    abbrField_->setDisplayRanges(shown.text == abbrField_->text() ? shown.ranges
                                                                  : QList<DisplayRange>{});
}

void ListController::setupLanguagePopUpForAbbreviation(const Abbreviation* rule, bool editable) {
    const QString active = rule ? rule->dateLanguage().value_or(QString()) : QString();
    const LanguagePopUpState state = editor::languagePopUp(LanguageDate::availableLanguages(), active,
                                                   rule && rule->needsDefinedLanguage());
    const QSignalBlocker block(languagePopUp_);
    languagePopUp_->clear();
    for (const QString& code : state.codes) {
        QString name = LanguageDate::localizedNameOfLanguage(code).value_or(code);
        if (!name.isEmpty()) {
            name[0] = name[0].toUpper();
        }
        languagePopUp_->addItem(name, code);
    }
    languagePopUp_->setCurrentIndex(state.selectedIndex);
    languagePopUp_->setEnabled(rule && editable && languagePopUp_->count() >= 2);
}

void ListController::changeLanguage(int index) {
    const AbbreviationPtr rule = selectedAbbreviation();
    if (!rule || !selectedRuleIsEditable()) {
        return;
    }
    const QString code = languagePopUp_->itemData(index).toString();
    Logger::logWithLevel(-1, "language changed: %@", code);
    if (rule->storedDateLanguage() != code) {
        rule->setDateLanguage(code);
        saveSelectedSet(QStringLiteral("changeLanguage"), rule.get());
    }
    // The marker menu's date titles follow the rule's language.
    if (editing_ && !code.isEmpty()) {
        editing_->fillMarkerPopUpMenu(code);
    }
}

void ListController::changeExpansionType(int index) {
    const AbbreviationPtr rule = selectedAbbreviation();
    if (!rule || !selectedRuleIsEditable()) {
        return;
    }
    const int tag = expansionTypePopUp_->itemData(index).toInt();
    const bool html = tag == 3;
    const int type = html ? 0 : tag;
    Logger::logWithLevel(-1, "change type: %@, HTML=%@", type, html ? 1 : 0);
    if (rule->expansionType() == type && rule->isHTML() == html) {
        return;
    }
    // What the editor shows goes into the rule first, so nothing typed is lost.
    expansionTextChanged();
    rule->changeExpansionTypeHtml(type, html);
    rule->updateConflictStatus();
    tables_->showRulesOfSelectedSet();
    tables_->selectSetAtRowAbbreviationAtRow(tables_->rowOfSelectedSet(), tables_->ruleModel().rowOfRule(rule.get()));
    updateDetails();
    expField_->document()->clearUndoRedoStacks();
    saveSelectedSet(QStringLiteral("changeExpansionType"), rule.get());
}

void ListController::changeChainPrevious(bool chain) {
    const AbbreviationPtr rule = selectedAbbreviation();
    if (rule && selectedRuleIsEditable() && rule->chainWithPrevious() != chain) {
        rule->setChainWithPrevious(chain);
        saveSelectedSet(QStringLiteral("changeChainPrevious"), rule.get());
    }
}

void ListController::changeChainNext(bool chain) {
    const AbbreviationPtr rule = selectedAbbreviation();
    if (rule && selectedRuleIsEditable() && rule->chainWithNext() != chain) {
        rule->setChainWithNext(chain);
        saveSelectedSet(QStringLiteral("changeChainNext"), rule.get());
    }
}

void ListController::pastePicture() {
    const AbbreviationPtr rule = selectedAbbreviation();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    const QImage image = data && data->hasImage() ? qvariant_cast<QImage>(data->imageData()) : QImage();
    if (!rule || !selectedRuleIsEditable() || image.isNull()) {
        QApplication::beep();
        return;
    }
    Logger::logWithLevel(-1, "picture changed");
    rule->setExpansionType(Abbreviation::PictureType);
    rule->setPictureWithSavingBlob(image, true);
    saveSelectedSet(QStringLiteral("pictureChanged"), rule.get());
    updateDetails();
}

bool ListController::handleWindowKey(QKeyEvent* event) {
    QWidget* focus = window_->focusWidget();
    const bool inTable = focus != nullptr && (focus == tables_->setTableView() ||
                                              focus == tables_->abbreviationTableView());
    const bool onlyControl = (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                    Qt::AltModifier | Qt::MetaModifier)) ==
                             Qt::ControlModifier;
    if (event->matches(QKeySequence::Close) || (onlyControl && event->key() == Qt::Key_W)) {
        close();
        return true;
    }
    if (event->key() == Qt::Key_F1 || event->matches(QKeySequence::HelpContents)) {
        openHelpCenter();
        return true;
    }
    typeSelect_.clear();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (inTable) {
            return true;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(focus)) {
            Logger::logWithLevel(-1, "performClick");
            button->click();
            return true;
        }
    }
    return false;
}

void ListController::removeSelection(QWidget* table) {
    typeSelect_.clear();
    if (tables_->selectedSet() == nullptr) {
        QApplication::beep();
        return;
    }
    if (table == tables_->abbreviationTableView()) {
        if (tables_->abbreviationTableView()->selectionModel()->hasSelection() &&
            editingCommands_.removeAbbreviation) {
            editingCommands_.removeAbbreviation();
            return;
        }
    } else if (table == tables_->setTableView()) {
        // As the menu: the last set is never removed.
        int sets = 0;
        for (int row = 0; row < tables_->setModel().rowCount(); ++row) {
            sets += tables_->setModel().isHeaderRow(row) ? 0 : 1;
        }
        if (sets >= 2 && editingCommands_.removeSet) {
            editingCommands_.removeSet();
            return;
        }
    }
    QApplication::beep();
}

void ListController::showHelp() {
    if (editingCommands_.reportAnIssue) {
        editingCommands_.reportAnIssue();
    } else {
        openHelpCenter();
    }
}

QUrl ListController::helpCenterUrl() const {
    return support::HelpCentre::pageUrl(support::HelpCentre::startPath, defaults_);
}

void ListController::openHelpCenter() {
    const QUrl url = helpCenterUrl();
    const bool opened = urlOpener_ ? urlOpener_(url) : QDesktopServices::openUrl(url);
    if (!opened) {
        Logger::logWithLevel(1, "the help centre could not be opened");
    }
}

void ListController::loadExpansion(Abbreviation& rule) {
    ignoreExpansionTextChanges_ = true;
    // Only an HTML rule is coloured; its colours follow every edit by themselves.
    if (htmlFormatter_) {
        htmlFormatter_->removeSyntaxColors();
    }
    expField_->clear();
    const int type = rule.expansionType();
    if (type == Abbreviation::FormattedType) {
        expField_->setAcceptRichText(true);
        const std::optional<QByteArray> data = rule.formattedExpansionData();
        if (data) {
            const RtfCodec::ReadResult read = RtfCodec::read(*data);
            if (!read.ok()) {
                Logger::logWithLevel(1, "formatted expansion unreadable (%@), showing its text",
                                     read.failureReason);
            }
            read.text.writeToDocument(*expField_->document());
        }
    } else {
        expField_->setAcceptRichText(false);
        QString text;
        if (type == Abbreviation::PlainType) {
            text = rule.expansion().value_or(QString());
            if (rule.isHTML() && text.startsWith(Abbreviation::htmlMark)) {
                text.remove(0, Abbreviation::htmlMark.size());
            }
        } else if (type != Abbreviation::PictureType) {
            Logger::logWithLevel(1, "Unknown expansion type");
        }
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        const QString family = defaults_.stringForKey(QStringLiteral("expFont"));
        if (!family.isEmpty()) {
            QFont named(family);
            // An unknown name gives the system font.
            if (QFontInfo(named).family().compare(family, Qt::CaseInsensitive) == 0) {
                font = named;
            }
        }
        const double size = clampedExpansionFontSize(
            defaults_.doubleForKeyDefaultValue(QStringLiteral("expFontSize"), 0));
        if (size > 0) {
            font.setPointSizeF(size);
        }
        expField_->setBaseFont(font);
        expField_->setPlainText(text);
        if (rule.isHTML()) {
            htmlFormatter_->applySyntaxColors();
        }
    }
    expField_->setScaleFactor(clampedExpansionZoom(
        defaults_.doubleForKeyDefaultValue(QStringLiteral("zoomExpansion"), 100)));
    savingOfSmartAndSpellingSettingsDisabled_ = true;
    const QString kind = rule.expansionTextType();
    for (int i = 0; i < expansionToggleCount; ++i) {
        const auto toggle = static_cast<ExpansionToggle>(i);
        if (QMExpTextView::methodIsSupported(toggleOperationName(toggle)) &&
            (toggle == ExpansionToggle::QuoteSubstitution ||
             toggle == ExpansionToggle::DashSubstitution ||
             toggle == ExpansionToggle::ContinuousSpellChecking)) {
            expField_->setToggleEnabled(toggle, defaults_.boolForKey(toggleKeyStem(toggle) + kind));
        }
    }
    savingOfSmartAndSpellingSettingsDisabled_ = false;
    expField_->moveCursor(QTextCursor::Start);
    ignoreExpansionTextChanges_ = false;
}

void ListController::saveSmartAndSpellingSettings() {
    if (savingOfSmartAndSpellingSettingsDisabled_) {
        return;
    }
    const AbbreviationPtr rule = selectedAbbreviation();
    const QString kind = rule ? rule->expansionTextType() : QStringLiteral("Plain");
    for (int i = 0; i < expansionToggleCount; ++i) {
        const auto toggle = static_cast<ExpansionToggle>(i);
        if (QMExpTextView::methodIsSupported(toggleOperationName(toggle))) {
            defaults_.setBoolForKey(expField_->toggleEnabled(toggle), toggleKeyStem(toggle) + kind);
        }
    }
}

void ListController::expansionTextChanged() {
    if (ignoreExpansionTextChanges_) {
        return;
    }
    const AbbreviationPtr rule = selectedAbbreviation();
    if (!rule || (rule->containingSet() && rule->containingSet()->restrictedEditing())) {
        return;
    }
    if (rule->expansionType() == Abbreviation::FormattedType) {
        rule->setFormattedExpansionWithSavingBlob(AttributedString::fromDocument(*expField_->document()),
                                                  true);
    } else if (rule->expansionType() == Abbreviation::PlainType) {
        const QString text = editing::expansionPlainText(*expField_->document());
        rule->setExpansionWithSavingBlob(rule->isHTML() ? Abbreviation::htmlMark + text : text, true);
    }
    // Saved by the set a moment later; at once when the window closes.
    saveSelectedSet(QStringLiteral("expansion"), rule.get());
    const int row = tables_->ruleModel().rowOfRule(rule.get());
    if (row >= 0) {
        Q_EMIT tables_->ruleModel().dataChanged(tables_->ruleModel().index(row, 1),
                                                tables_->ruleModel().index(row, 1));
    }
}

void ListController::abbreviationEdited(const QString&) {
    const AbbreviationPtr rule = selectedAbbreviation();
    if (!rule || (rule->containingSet() && rule->containingSet()->restrictedEditing())) {
        return;
    }
    suppressEmptyAbbrMessage_ = false;
    QString text = abbrFieldString();
    rule->setAbbreviation(text);
    rule->updateConflictStatusCheaply();
    // The whole-word and case pop-ups follow the new text (a text ending in
    // no word character cannot be whole-word; digits alone cannot adapt case).
    const ShownRuleState state = showRule(*rule, text, editingNewItem_);
    casePopUp_->setCurrentIndex(std::max(0, state.casePopUp.selectedTag));
    casePopUp_->setEnabled(state.casePopUp.enabled);
    wholeWordPopUp_->setCurrentIndex(state.wholeWord.selectedTag);
    wholeWordPopUp_->setEnabled(state.wholeWord.enabled);
    showAbbreviationStatus(rule.get());
    saveSelectedSet(QStringLiteral("checkAbbreviation"), rule.get());
    const int row = tables_->ruleModel().rowOfRule(rule.get());
    if (row >= 0) {
        Q_EMIT tables_->ruleModel().dataChanged(tables_->ruleModel().index(row, 0),
                                                tables_->ruleModel().index(row, 0));
    }
    refreshAbbreviationFormats();
}

void ListController::showAbbreviationStatus(const Abbreviation* rule) {
    // A new rule's empty abbreviation is no fault yet: the message waits
    // until the user types or leaves the field empty.
    const bool waiting = suppressEmptyAbbrMessage_ && rule != nullptr && rule->status() == 1;
    errorField_->setText(waiting ? QString() : abbreviationStatusMessage());
}

void ListController::abbreviationEditingFinished() {
    const AbbreviationPtr rule = selectedAbbreviation();
    if (!rule) {
        return;
    }
    rule->updateConflictStatus();
    // Left empty: now it is said.
    suppressEmptyAbbrMessage_ = false;
    showAbbreviationStatus(rule.get());
    tables_->resortKeepingSelection(true, true);
    refreshAbbreviationFormats();
}

void ListController::caseChosen(int index) {
    if (editing_ && editing_->commands().selectedRules().size() > 1) {
        editing_->commands().changeCaseMeaning(casePopUp_->itemData(index).toInt());
        return;
    }
    const AbbreviationPtr rule = selectedAbbreviation();
    if (!rule || (rule->containingSet() && rule->containingSet()->restrictedEditing())) {
        return;
    }
    const int value = casePopUp_->itemData(index).toInt();
    if (rule->caseMeaning() != value) {
        rule->setCaseMeaning(value);
        ruleOptionChanged(*rule);
        saveSelectedSet(QStringLiteral("caseMeaning"), rule.get());
    }
}

void ListController::wholeWordChosen(int index) {
    if (editing_ && editing_->commands().selectedRules().size() > 1) {
        editing_->commands().changeWholeWord(wholeWordPopUp_->itemData(index).toInt());
        return;
    }
    const AbbreviationPtr rule = selectedAbbreviation();
    if (!rule || (rule->containingSet() && rule->containingSet()->restrictedEditing())) {
        return;
    }
    const bool value = wholeWordPopUp_->itemData(index).toInt() == 1;
    if (rule->wholeWord() != value) {
        rule->setWholeWord(value);
        ruleOptionChanged(*rule);
        saveSelectedSet(QStringLiteral("wholeWord"), rule.get());
    }
}

void ListController::ruleOptionChanged(Abbreviation& rule) {
    // Whether one rule keeps another from firing depends on both rules'
    // options: the rule changed may now be kept from firing, keep others
    // from firing, or free the ones it kept.
    rule.updateConflictStatus();
    // Other rows' status icons may have changed with it.
    Q_EMIT tables_->ruleModel().layoutChanged();
    showAbbreviationStatus(&rule);
}

bool ListController::typeSelect(QWidget* table, const QString& typed, double time) {
    const QString prefix = typeSelect_.add(typed, time);
    if (table == tables_->setTableView()) {
        QStringList names;
        for (int r = 0; r < tables_->setModel().rowCount(); ++r) {
            names.append(tables_->setModel().setAtRow(r)->visibleName());
        }
        const int row = indexOfNameWithPrefix(names, prefix);
        if (row < 0) {
            QApplication::beep();
            return false;
        }
        tables_->selectSet(row);
        return true;
    }
    // The set holds the order the table shows.
    AbbreviationSet* set = tables_->selectedSet();
    const qsizetype index = set ? set->indexOfFilteredPrefix(prefix) : AbbreviationSet::notFound;
    const bool found = index >= 0 && index < tables_->ruleModel().rowCount();
    Logger::logWithLevel(-1, "prefix of %d characters found: %d", static_cast<int>(prefix.size()),
                         found ? 1 : 0);
    if (!found) {
        QApplication::beep();
        return false;
    }
    tables_->selectSetAtRowAbbreviationAtRow(tables_->rowOfSelectedSet(), static_cast<int>(index));
    return true;
}

}  // namespace editor
