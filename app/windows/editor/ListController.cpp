#include "windows/editor/ListController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QVBoxLayout>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"
#include "foundation/text/RtfCodec.h"
#include "model/setlist/SetStorage.h"
#include "windows/editor/DetailsModel.h"
#include "windows/editor/editing/EditingSupport.h"

namespace editor {

namespace {

ListController* sharedController = nullptr;

}  // namespace

ListWindow::ListWindow(ListController& controller) : controller_(controller) {
    setObjectName("ListWindow");
    setWindowTitle(QStringLiteral("Quillmate"));
}

void ListWindow::closeEvent(QCloseEvent* event) {
    // The window closes only through the controller, which saves first.
    event->ignore();
    controller_.close();
}

void ListWindow::keyPressEvent(QKeyEvent* event) {
    QMainWindow::keyPressEvent(event);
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
    target.showHelp = [] {};
    toolbar_ = new EditorToolbar(target, window_.get());
    window_->addToolBar(Qt::TopToolBarArea, toolbar_);

    detailSplit_ = new QSplitter(Qt::Vertical, window_.get());
    detailSplit_->setObjectName("DetailSplitView");
    tables_ = std::make_unique<SetEditorTables>(sets_, defaults_, detailSplit_);
    detailSplit_->addWidget(tables_->listSplitView());

    auto* details = new QWidget(detailSplit_);
    auto* layout = new QVBoxLayout(details);
    auto* abbrRow = new QHBoxLayout;
    abbreviationLabel_ = new QLabel(tr("Abbreviation:"), details);
    abbrField_ = new AbbrTextField(details);
    abbrField_->setObjectName("abbrField");
    casePopUp_ = new QComboBox(details);
    casePopUp_->addItem(tr("Match case"), 0);
    casePopUp_->addItem(tr("Ignore case"), 1);
    casePopUp_->addItem(tr("Adapt case"), 2);
    wholeWordPopUp_ = new QComboBox(details);
    wholeWordPopUp_->addItem(tr("Anywhere"), 0);
    wholeWordPopUp_->addItem(tr("Whole word"), 1);
    abbrRow->addWidget(abbreviationLabel_);
    abbrRow->addWidget(abbrField_, 1);
    abbrRow->addWidget(casePopUp_);
    abbrRow->addWidget(wholeWordPopUp_);
    layout->addLayout(abbrRow);
    errorField_ = new QLabel(details);
    errorField_->setObjectName("errorField");
    errorField_->setStyleSheet(QStringLiteral("color: rgb(204, 0, 0);"));
    layout->addWidget(errorField_);
    expField_ = new QMExpTextView(details);
    expField_->setObjectName("expField");
    layout->addWidget(expField_, 1);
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
    connect(abbrField_, &AbbrTextField::enterSearchField, this, [this] {
        if (QLineEdit* search = toolbar_->searchField()) {
            search->setFocus();
            search->selectAll();
        }
    });
    connect(expField_, &QTextEdit::textChanged, this, &ListController::expansionTextChanged);
    connect(expField_, &QMExpTextView::smartAndSpellingSettingsChanged, this,
            &ListController::saveSmartAndSpellingSettings);
    connect(casePopUp_, &QComboBox::activated, this, &ListController::caseChosen);
    connect(wholeWordPopUp_, &QComboBox::activated, this, &ListController::wholeWordChosen);
    editing_ = std::make_unique<editing::EditingSupport>(*this, storage_);
    updateDetails();
}

void ListController::open() {
    Logger::logWithLevel(-1, "OPEN WINDOW");
    window_->show();
    // On X11 this asks the window manager through _NET_ACTIVE_WINDOW, which
    // also brings a window from another desktop.
    window_->raise();
    window_->activateWindow();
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
    abbrField_->setEnabled(editable);
    expField_->setReadOnly(!editable);
    errorField_->setText(abbreviationStatusMessage());
}

void ListController::loadExpansion(Abbreviation& rule) {
    ignoreExpansionTextChanges_ = true;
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
        if (rule->isHTML()) {
            ignoreExpansionTextChanges_ = true;
            htmlFormatter_->applySyntaxColors();
            ignoreExpansionTextChanges_ = false;
        }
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
    const QString status = abbreviationStatusMessage();
    errorField_->setText(suppressEmptyAbbrMessage_ && rule->status() == 1 ? QString() : status);
    saveSelectedSet(QStringLiteral("checkAbbreviation"), rule.get());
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
        saveSelectedSet(QStringLiteral("wholeWord"), rule.get());
    }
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
    for (int r = 0; r < tables_->ruleModel().rowCount(); ++r) {
        const QString abbreviation = tables_->ruleModel().ruleAtRow(r)->abbreviation();
        if (abbreviation.startsWith(prefix, Qt::CaseInsensitive)) {
            tables_->selectSetAtRowAbbreviationAtRow(tables_->rowOfSelectedSet(), r);
            return true;
        }
    }
    QApplication::beep();
    return false;
}

}  // namespace editor
