#include "windows/quicksearch/QuickSearchController.h"

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "platform/Clock.h"
#include "platform/FocusControl.h"
#include "windows/quicksearch/QuickSearchSuggestion.h"
#include "windows/quicksearch/QuickSearchVariables.h"
#include "windows/quicksearch/QuickSearchWindow.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace quicksearch {

namespace {

const QString kQuickSearchCountKey = QStringLiteral("quickSearchCount");
const QString kDecimalCommaKey = QStringLiteral("decimalComma");
const QString kFixedLeftWidthKey = QStringLiteral("qsaw");
constexpr QChar kFieldRecentMarker(0x25CF);
constexpr std::chrono::milliseconds kFocusPoll{5};
constexpr std::chrono::milliseconds kInsertTurnPoll{20};

const GeneratedRule *asGenerated(const AbbreviationPtr &rule) {
    return dynamic_cast<const GeneratedRule *>(rule.get());
}

} // namespace

QuickSearchController::QuickSearchController(LWDefaults &defaults, const platform::Clock &clock,
                                             QuickSearchServices services, std::unique_ptr<SearchTimers> timers,
                                             QObject *parent)
    : QObject(parent), defaults_(defaults), clock_(clock), services_(std::move(services)), recents_(defaults) {
    window_ = new QuickSearchWindow(model_);
    window_->keyHandler = [this](QKeyEvent &event) { return handleKey(event); };
    window_->deactivated = [this] {
        // A click into another window dismisses quick search.
        if (isSearching())
            hideQuickSearch();
    };
    window_->doubleClicked = [this] { activateSelectedItem(QApplication::keyboardModifiers()); };
    connect(window_->field(), &QLineEdit::textChanged, this, &QuickSearchController::fieldTextChanged);
    scheduler_ = std::make_unique<QuickSearchScheduler>([this](const QString &text) { return makeJob(text); },
                                                        clock_, std::move(timers));
    scheduler_->resultsChanged = [this] { updateMatchTable(); };
}

QuickSearchController::~QuickSearchController() {
    scheduler_.reset();
    delete window_.data();
}

QuickSearchWindow *QuickSearchController::window() const { return window_.data(); }

bool QuickSearchController::isSearching() const { return window_ && window_->isVisible(); }

std::unique_ptr<SearchJob> QuickSearchController::makeJob(const QString &text) {
    SearchSources sources;
    sources.searchableSets = [this] { return searchableSets_; };
    sources.allSets = services_.allSets;
    sources.indexInMostRecent = services_.indexInMostRecent;
    if (services_.variables) {
        QuickSearchVariables *variables = services_.variables;
        sources.calculatorVariables = [variables] { return variables->variables(); };
    }
    sources.previousCalculationResult = previousCalculationResult_;
    sources.palette = services_.palette;
    SearchSettings settings = SearchSettings::fromDefaults();
    settings.suggestionPattern = suggestionPattern_;
    return std::make_unique<SearchJob>(text, std::move(sources), std::move(settings), &recents_);
}

QRect QuickSearchController::availableArea() const {
    if (services_.availableArea)
        return services_.availableArea();
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void QuickSearchController::startNewSearch(const QString &text) {
    currentSearchString_ = text;
    scheduler_->startNewSearch(text);
}

void QuickSearchController::showQuickSearchWithString(const std::optional<QString> &text) {
    if (services_.listWindowVisible && services_.listWindowVisible()) {
        // The set editor goes first; quick search opens once it has gone.
        if (services_.closeListWindow)
            services_.closeListWindow();
        QTimer::singleShot(listWindowRetry, this, [this, text] {
            if (!services_.listWindowVisible || !services_.listWindowVisible())
                showQuickSearchWithString(text);
        });
        return;
    }
    suggestionPattern_.clear();
    typedSuggestionBuffer_.clear();
    searchableSets_.clear();
    if (services_.activeSets) {
        for (const AbbreviationSetPtr &set : services_.activeSets()) {
            if (set && set->quickSearchMask() != 0)
                searchableSets_.append(set);
        }
    }
    QString seed;
    if (text) {
        suggestionPattern_ = suggestionPatternForTypedText(*text);
        typedSuggestionBuffer_ = *text;
        seed = suggestionPattern_;
        previousSearch_.reset();
    } else if (previousSearch_) {
        seed = *previousSearch_;
        previousSearch_.reset();
    }
    QLineEdit *field = window_->field();
    {
        changingField_ = true;
        field->setText(seed);
        changingField_ = false;
    }
    if (!isSearching())
        rememberUserWindow();
    startNewSearch(seed);
    window_->iconButton()->setVisible(seed.isEmpty());
    model_.setResults({}, 0);
    updateMatchTable();
    window_->show();
    window_->raise();
    takeKeyboardWhenShown(0);
    field->setFocus(Qt::OtherFocusReason);
    if (text) {
        // Typed text goes on after the pattern.
        field->setCursorPosition(int(field->text().size()));
        field->deselect();
    } else {
        // The previous search comes back selected: typing replaces it.
        field->selectAll();
    }
}

void QuickSearchController::rememberUserWindow() {
    platform::FocusControl *focus = services_.focus.get();
    if (!focus || !focus->available())
        return;
    const unsigned long ours = static_cast<unsigned long>(window_->winId());
    unsigned long active = focus->currentWindow();
    unsigned long keys = focus->keyboardWindow();
    if (keys == ours)
        keys = 0;
    // A window manager names the active window only once it has handled a
    // focus change: a name of our own window (still there from the last
    // search) or none at all gives way to where the keys go.
    if (active == ours || active == 0)
        active = keys;
    if (active == 0)
        return;
    userWindow_ = active;
    userKeyboardWindow_ = keys;
}

bool QuickSearchController::userWindowHasKeyboard() const {
    platform::FocusControl *focus = services_.focus.get();
    if (focus->holdsKeyboard(userWindow_))
        return true;
    return userKeyboardWindow_ != 0 && focus->keyboardWindow() == userKeyboardWindow_;
}

void QuickSearchController::notInserted(const Abbreviation &rule, const QString &why) {
    Logger::logWithLevel(Logger::Warning, "quick search: %@", why);
    if (services_.tellUser) {
        const QString name = rule.abbreviation().isEmpty() ? rule.expansionString().left(40) : rule.abbreviation();
        services_.tellUser(tr("Quick Search"), tr("“%1” was not inserted: %2.").arg(name, why));
    }
    Q_EMIT inserted(false);
}

void QuickSearchController::takeKeyboardWhenShown(int attempt) {
    if (!isSearching())
        return;
    // The desktop gives the keyboard only to a window it shows.
    const QWindow *handle = window_->windowHandle();
    if (handle && !handle->isExposed() && attempt * kFocusPoll < focusTimeLimit) {
        QTimer::singleShot(kFocusPoll, this, [this, attempt] { takeKeyboardWhenShown(attempt + 1); });
        return;
    }
    window_->activateWindow();
    if (services_.focus && services_.focus->available() &&
        !services_.focus->activateWindow(window_->winId(), services_.focus->serverTime()))
        Logger::logWithLevel(Logger::Trace, "quick search could not take the keyboard");
}

void QuickSearchController::showQuickSearchWithTypedText(bool withTypedText) {
    defaults_.setIntegerForKey(defaults_.integerForKey(kQuickSearchCountKey) + 1, kQuickSearchCountKey);
    if (withTypedText)
        showQuickSearchWithString(services_.typedText ? services_.typedText() : QString());
    else
        showQuickSearchWithString(std::nullopt);
}

void QuickSearchController::toggleSearchWithTypedText(bool withTypedText) {
    if (services_.sheetAttached && services_.sheetAttached()) {
        if (services_.beep)
            services_.beep();
        return;
    }
    if (isSearching())
        hideQuickSearch();
    else
        showQuickSearchWithTypedText(withTypedText);
}

void QuickSearchController::hideQuickSearch() {
    if (!window_)
        return;
    QLineEdit *field = window_->field();
    previousSearch_ = field->text();
    window_->hide();
    changingField_ = true;
    field->clear();
    changingField_ = false;
    startNewSearch(QString());
    model_.setResults({}, 0);
    searchableSets_.clear();
    window_->iconButton()->show();
}

void QuickSearchController::fieldTextChanged(const QString &text) {
    if (changingField_)
        return;
    if (text == QLatin1String(" ")) {
        // A lone space asks for recent choices; the field shows the marker.
        changingField_ = true;
        window_->field()->setText(QString(kFieldRecentMarker));
        window_->field()->setCursorPosition(1);
        changingField_ = false;
    }
    startNewSearch(text);
    window_->iconButton()->setVisible(text.isEmpty());
    updateMatchTable();
}

void QuickSearchController::insertModifierString(const QString &symbol) {
    if (!isSearching())
        return;
    QString text = symbol;
    if (text.endsWith(QChar(0x20E3)))
        text.chop(1);
    window_->field()->insert(text);
}

int QuickSearchController::selectedRow() const {
    const QModelIndexList rows = window_->table()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void QuickSearchController::selectTableRow(int row) {
    if (row < 0 || row >= model_.rowCount())
        return;
    QTableView *table = window_->table();
    table->selectionModel()->setCurrentIndex(model_.index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->scrollTo(model_.index(row, 0));
}

bool QuickSearchController::handleKey(QKeyEvent &event) {
    if (!isSearching() || event.type() != QEvent::KeyPress)
        return false;
    const int rows = model_.rowCount();
    const int row = selectedRow();
    switch (event.key()) {
    case Qt::Key_Up:
        if (rows > 0 && row >= 0)
            selectTableRow(std::max(0, row - 1));
        return true;
    case Qt::Key_Down:
        if (rows > 0 && row >= 0)
            selectTableRow(std::min(rows - 1, row + 1));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activateSelectedItem(event.modifiers());
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    case Qt::Key_Escape:
        if (!window_->field()->text().isEmpty()) {
            changingField_ = true;
            window_->field()->clear();
            changingField_ = false;
            startNewSearch(QString());
        } else {
            hideQuickSearch();
        }
        window_->iconButton()->show();
        return true;
    case Qt::Key_Home:
        if (rows >= 2)
            selectTableRow(0);
        return true;
    case Qt::Key_End:
        if (rows >= 2)
            selectTableRow(rows - 1);
        return true;
    default:
        return false;
    }
}

void QuickSearchController::activateSelectedItem(Qt::KeyboardModifiers modifiers) {
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) {
        if (scheduler_->resultsPending())
            scheduler_->finishNow();
        const int row = selectedRow();
        if (model_.rowCount() == 0) {
            if (services_.openListWindow)
                services_.openListWindow();
        } else if (row >= 0 && row < model_.matches().size()) {
            const AbbreviationPtr rule = model_.matches()[row].abbreviation();
            if (asGenerated(rule)) {
                if (services_.openListWindow)
                    services_.openListWindow();
            } else if (services_.showRuleInEditor) {
                services_.showRuleInEditor(rule);
            }
        }
        hideQuickSearch();
        return;
    }
    insertSelectedItem();
}

void QuickSearchController::insertSelectedItem() {
    // A choice made before the search of the latest text ran waits for it.
    if (scheduler_->resultsPending())
        scheduler_->finishNow();
    const int row = selectedRow();
    if (row < 0 || row >= model_.matches().size())
        return;
    const AbbreviationPtr rule = model_.matches()[row].abbreviation();
    const GeneratedRule *generated = asGenerated(rule);
    const bool calculation = generated && generated->isCalculation();
    recents_.addRecentSearch(*rule, window_->field()->text(), calculation);
    AbbreviationSetPtr set = owningSet(*rule);
    hideQuickSearch();
    if (calculation) {
        previousCalculationResult_ = currentCalculationResult_;
        defaults_.setBoolForKey(decimalComma_, kDecimalCommaKey);
        if (!generated->assignments.isEmpty() && services_.variables)
            services_.variables->addAssignments(generated->assignments);
        if (rule->expansionString().isEmpty())
            return;
    }
    const qint64 replaced = suggestionMatchForAbbreviation(*rule).size();
    // The rule reaches its set by a plain pointer, and the set list may be
    // loaded anew while the insertion waits for the keyboard: the set is
    // kept until then (taken above, while the searched sets were held).
    QTimer::singleShot(insertDelay, this,
                       [this, rule, replaced, set] { insertWhenFocused(rule, replaced, 0, set); });
}

AbbreviationSetPtr QuickSearchController::owningSet(const Abbreviation &rule) const {
    const AbbreviationSet *set = rule.containingSet();
    if (set == nullptr)
        return nullptr;
    for (const AbbreviationSetPtr &candidate : searchableSets_) {
        if (candidate.get() == set)
            return candidate;
    }
    if (services_.allSets) {
        for (const AbbreviationSetPtr &candidate : services_.allSets()) {
            if (candidate.get() == set)
                return candidate;
        }
    }
    return nullptr;
}

void QuickSearchController::insertWhenFocused(AbbreviationPtr rule, qint64 replaced, int attempt,
                                              AbbreviationSetPtr set) {
    platform::FocusControl *focus = services_.focus.get();
    if (focus && focus->available() && userWindow_ != 0) {
        const std::chrono::milliseconds waited = attempt * kFocusPoll;
        // The request goes again now and then: a window manager may drop
        // one that comes while our window is still going away.
        if (attempt == 0 || (waited % focusRequestEvery == std::chrono::milliseconds(0) && waited < focusForceAfter))
            focus->restoreWindow(userWindow_, std::chrono::milliseconds(0));
        // While our window is still on screen a window manager may yet act
        // on its own earlier request to become active, and the keyboard
        // would go back to it after the user's window had it.
        const QWindow *handle = window_->windowHandle();
        const bool ourWindowGone = !handle || !handle->isExposed();
        const bool back = userWindowHasKeyboard();
        if (!ourWindowGone || !back) {
            if (waited < focusTimeLimit) {
                if (ourWindowGone && waited >= focusForceAfter &&
                    (waited - focusForceAfter) % focusForceAfter == std::chrono::milliseconds(0)) {
                    Logger::logWithLevel(Logger::Trace, "quick search: the keyboard is put back without the window manager");
                    focus->setKeyboardWindow(userKeyboardWindow_ != 0 ? userKeyboardWindow_ : userWindow_);
                }
                QTimer::singleShot(kFocusPoll, this, [this, rule, replaced, attempt, set] {
                    insertWhenFocused(rule, replaced, attempt + 1, set);
                });
                return;
            }
            if (!back) {
                // Typing now would put the expansion into whichever window
                // has the keyboard.
                notInserted(*rule, tr("the window you typed in did not get the keyboard back"));
                return;
            }
        }
    }
    insertInTurn(std::move(rule), replaced, clock_.now(), std::move(set));
}

void QuickSearchController::insertInTurn(AbbreviationPtr rule, qint64 replaced, platform::Clock::Monotonic since,
                                         AbbreviationSetPtr set) {
    if (services_.clearTypingBuffer)
        services_.clearTypingBuffer();
    const bool ok = services_.insertRule && services_.insertRule(rule, replaced);
    if (!ok) {
        if (services_.insertRule && clock_.now() - since < insertTurnLimit) {
            QTimer::singleShot(kInsertTurnPoll, this, [this, rule, replaced, since, set] {
                insertInTurn(rule, replaced, since, set);
            });
            return;
        }
        notInserted(*rule, tr("it could not be typed now"));
        return;
    }
    Q_EMIT inserted(true);
}

QString QuickSearchController::suggestionMatchForAbbreviation(const Abbreviation &rule) const {
    return quicksearch::suggestionMatchForAbbreviation(typedSuggestionBuffer_, suggestionPattern_,
                                                       rule.abbreviation());
}

void QuickSearchController::updateMatchTable() {
    if (!window_)
        return;
    const SearchResults &results = scheduler_->results();
    const bool current = !scheduler_->resultsPending();
    if (current) {
        model_.setResults(results.matches, results.paletteMatches);
        if (results.calculationResult)
            currentCalculationResult_ = *results.calculationResult;
        decimalComma_ = results.decimalComma;
    }
    const QList<QuickSearchMatch> &matches = model_.matches();
    QTableView *table = window_->table();
    int tableHeight = 0;
    int leftWidth = 0;
    QString line;
    if (matches.isEmpty()) {
        // "no match" only once the search of the text has run.
        line = current ? table::matchesLine(0, currentSearchString_.isEmpty()) : QString();
    } else {
        tableHeight = table::tableHeight(matches, model_.paletteMatches());
        const QFontMetricsF metrics(table->font());
        leftWidth = table::leftColumnWidth(matches, model_.paletteMatches(), defaults_.integerForKey(kFixedLeftWidthKey),
                                           [&metrics](const QString &text) { return metrics.horizontalAdvance(text); });
        line = table::matchesLine(matches.size(), false);
        const int rowHeight = table::tableRowHeight(model_.paletteMatches()) + table::intercellSpacing;
        table->verticalHeader()->setMinimumSectionSize(1);
        table->verticalHeader()->setDefaultSectionSize(rowHeight);
        for (int row = 0; row < matches.size(); ++row) {
            if (matches[row].pictureHeight() > 0)
                table->setRowHeight(row, table::heightOfRow(matches[row], model_.paletteMatches()) +
                                             table::intercellSpacing);
        }
    }
    window_->matchesLabel()->setText(line);
    window_->place(availableArea(), tableHeight, leftWidth, !line.isEmpty());
    if (!matches.isEmpty() && current)
        selectTableRow(0);
    if (current)
        Q_EMIT resultsShown();
}

} // namespace quicksearch
