// The set editor joined to the rest of the program: its toolbar's sheets and
// action menu, the update machinery's windows and schedule from launch, and
// a read-only account of the windows for scripts and the program's tests.
#include "program/ProgramComposition.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QTableView>
#include <QToolButton>

#include "foundation/system/LWUtilities.h"
#include "keystroke/shell/ControlServer.h"
#include "keystroke/shell/StatusMenu.h"
#include "model/AbbreviationSet.h"
#include "program/ShownTexts.h"
#include "updates/InstallerHandOff.h"
#include "updates/PackageDownload.h"
#include "updates/UpdateSettings.h"
#include "updates/VersionChecker.h"
#include "windows/editor/ListController.h"
#include "windows/editor/ListWindowStartup.h"
#include "windows/editor/sheets/EditorSheets.h"
#include "windows/editor/sheets/SheetHost.h"
#include "windows/updates/UpdateWindows.h"

namespace program {

namespace {

QJsonArray rectOf(const QWidget* widget) {
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return {origin.x(), origin.y(), widget->width(), widget->height()};
}

// Where the visible widgets of those object names are on the screen (the
// first of each name), as a script or test asks "locate".
QJsonObject locateWidgets(const QJsonArray& names) {
    QJsonObject places;
    for (const QJsonValue& name : names) {
        const QString wanted = name.toString();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (places.contains(wanted) || !window->isVisible()) {
                continue;
            }
            const QList<QWidget*> found = window->findChildren<QWidget*>(wanted);
            for (QWidget* widget : found) {
                if (widget->isVisible()) {
                    places.insert(wanted, rectOf(widget));
                    break;
                }
            }
        }
    }
    return places;
}

// Whether an icon draws anything: a row without a status icon keeps an
// empty place of the icon's size.
bool iconDrawsSomething(const QIcon& icon) {
    const QImage drawn = icon.pixmap(16, 16).toImage();
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (qAlpha(drawn.pixel(x, y)) > 0) {
                return true;
            }
        }
    }
    return false;
}

// The rule rows drawn in the rule table: each one's abbreviation, whether a
// status icon shows beside it, and where the row is on the screen.
QJsonArray shownRuleRows(const QTableView& rules) {
    QJsonArray rows;
    const QAbstractItemModel* model = rules.model();
    if (model == nullptr || !rules.isVisible()) {
        return rows;
    }
    const int first = rules.rowAt(0);
    int last = rules.rowAt(rules.viewport()->height() - 1);
    if (first < 0) {
        return rows;
    }
    if (last < 0) {
        last = model->rowCount() - 1;
    }
    for (int row = first; row <= last; ++row) {
        const QModelIndex cell = model->index(row, editor::RuleTableModel::AbbreviationColumn);
        // The icon the table draws beside the abbreviation: what the person sees.
        const bool statusIcon =
            iconDrawsSomething(model->data(cell, Qt::DecorationRole).value<QIcon>());
        const QRect place = rules.visualRect(cell);
        const QPoint origin = rules.viewport()->mapToGlobal(place.topLeft());
        rows.append(QJsonObject{
            {"abbreviation", model->data(cell).toString()},
            {"statusIcon", statusIcon},
            {"rect", QJsonArray{origin.x(), origin.y(), place.width(), place.height()}}});
    }
    return rows;
}

// What is on the screen: every visible top-level window (with its texts
// that are cut short, and with `allTexts` those shown whole), and of the set
// editor its toolbar items, its buttons, the search text, the selection and
// the expansion cells as drawn.
QJsonObject describeWindows(editor::ListController* list, editor::sheets::EditorSheets* sheets, bool allTexts) {
    QJsonArray windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || widget->windowType() == Qt::ToolTip || widget->inherits("QMenu")) {
            continue;
        }
        QJsonObject window{{"title", widget->windowTitle()},
                           {"class", QString::fromLatin1(widget->metaObject()->className())},
                           {"rect", rectOf(widget)},
                           {"active", widget->isActiveWindow()},
                           {"id", QString::number(quint64(widget->winId()))}};
        const QJsonObject texts = shownTexts(widget);
        window.insert("cut", texts.value("cut"));
        if (allTexts) {
            window.insert("shownTexts", texts.value("whole"));
        }
        // Of the smaller windows (alerts, dialogs) also what they say and
        // the buttons they offer.
        if (widget != (list != nullptr ? list->window() : nullptr)) {
            QJsonArray texts;
            for (const QLabel* label : widget->findChildren<QLabel*>()) {
                if (label->isVisible() && !label->text().isEmpty()) {
                    texts.append(label->text());
                }
            }
            QJsonObject buttons;
            for (QAbstractButton* button : widget->findChildren<QAbstractButton*>()) {
                if (button->isVisible() && !button->text().isEmpty()) {
                    buttons.insert(button->text(), rectOf(button));
                }
            }
            window.insert("texts", texts);
            window.insert("buttons", buttons);
            // The rows of its lists, with their check boxes' state.
            QJsonObject lists;
            for (const QListWidget* shownList : widget->findChildren<QListWidget*>()) {
                if (!shownList->isVisible()) {
                    continue;
                }
                QJsonArray rows;
                for (int row = 0; row < shownList->count(); ++row) {
                    const QListWidgetItem* item = shownList->item(row);
                    QJsonObject entry{{"text", item->text()}};
                    if (item->flags().testFlag(Qt::ItemIsUserCheckable)) {
                        entry.insert("checked", item->checkState() == Qt::Checked);
                    }
                    rows.append(entry);
                }
                lists.insert(shownList->objectName().isEmpty() ? QString::number(lists.size())
                                                               : shownList->objectName(),
                             rows);
            }
            window.insert("lists", lists);
        }
        windows.append(window);
    }
    QJsonObject reply{{"windows", windows}};
    if (QWidget* popup = QApplication::activePopupWidget()) {
        // The open menu's items, and where each is on the screen.
        QJsonArray items;
        QJsonObject places;
        auto* menu = qobject_cast<QMenu*>(popup);
        for (QAction* action : popup->actions()) {
            if (action->isSeparator() || !action->isVisible()) {
                continue;
            }
            items.append(action->text());
            if (menu != nullptr) {
                const QRect place = menu->actionGeometry(action);
                const QPoint origin = menu->mapToGlobal(place.topLeft());
                places.insert(action->text(), QJsonArray{origin.x(), origin.y(), place.width(), place.height()});
            }
        }
        reply.insert("popup", items);
        reply.insert("popupItems", places);
    }
    if (list == nullptr) {
        return reply;
    }
    QJsonObject toolbar;
    if (editor::EditorToolbar* bar = list->toolbar()) {
        for (const QString& id : bar->itemIdentifiers()) {
            QAction* item = bar->item(id);
            QWidget* widget = item != nullptr ? bar->widgetForAction(item) : nullptr;
            if (widget != nullptr) {
                toolbar.insert(id, rectOf(widget));
            }
        }
        if (QLineEdit* field = bar->searchField()) {
            reply.insert("search", field->text());
        }
    }
    reply.insert("toolbar", toolbar);
    QJsonObject buttons;
    const editor::ListWindowCommandBar& commandBar = list->commandBar();
    for (QWidget* widget : {static_cast<QWidget*>(commandBar.addAbbreviationButton),
                            static_cast<QWidget*>(commandBar.addSetButton)}) {
        if (widget != nullptr && widget->isVisible()) {
            buttons.insert(widget->objectName(), rectOf(widget));
        }
    }
    reply.insert("buttons", buttons);
    if (commandBar.cornerVersionField != nullptr) {
        reply.insert("version", commandBar.cornerVersionField->text());
    }
    const AbbreviationSet* set = list->tables().selectedSet();
    reply.insert("selectedSet", set != nullptr ? set->visibleName() : QString());
    reply.insert("shownRules", list->tables().abbreviationTableView()->model()->rowCount());
    reply.insert("expansionCells", shownExpansionCells(*list->tables().abbreviationTableView()));
    // The count the set table shows for the selected set, and its header.
    const int setRow = list->tables().rowOfSelectedSet();
    QAbstractItemModel* sets = list->tables().setTableView()->model();
    if (setRow >= 0) {
        const QModelIndex count = sets->index(setRow, editor::SetTableModel::CountColumn);
        reply.insert("selectedSetCount", sets->data(count).toString());
        // Where the cell is on the screen (a test reads its pixels there).
        QTableView* table = list->tables().setTableView();
        const QRect cell = table->visualRect(count);
        const QPoint origin = table->viewport()->mapToGlobal(cell.topLeft());
        reply.insert("selectedSetCountRect", QJsonArray{origin.x(), origin.y(), cell.width(), cell.height()});
    }
    reply.insert("countHeader", sets->headerData(editor::SetTableModel::CountColumn, Qt::Horizontal).toString());
    // Every set's count as the set table shows it, the sets' names in the
    // table's order (headers left out), and the header rows with their row.
    QJsonObject counts;
    QJsonArray setRows;
    QJsonArray headerRows;
    for (int row = 0; row < sets->rowCount(); ++row) {
        const QString name = sets->data(sets->index(row, editor::SetTableModel::NameColumn)).toString();
        const QString count = sets->data(sets->index(row, editor::SetTableModel::CountColumn)).toString();
        if (!count.isEmpty()) {
            counts.insert(name, count);
        }
        if (!list->tables().setModel().isHeaderRow(row)) {
            setRows.append(name);
        } else {
            headerRows.append(QJsonObject{{"row", row}, {"text", name}});
        }
    }
    reply.insert("setCounts", counts);
    reply.insert("setRows", setRows);
    reply.insert("setHeaderRows", headerRows);
    reply.insert("ruleRows", shownRuleRows(*list->tables().abbreviationTableView()));
    reply.insert("statusLine", list->errorField()->text());
    if (sheets != nullptr && sheets->host().currentSheet() != nullptr) {
        reply.insert("sheet", sheets->host().currentSheet()->windowTitle());
    }
    if (QWidget* focus = QApplication::focusWidget()) {
        reply.insert("focus", focus->objectName());
        if (auto* field = qobject_cast<QLineEdit*>(focus)) {
            reply.insert("focusText", field->text());
            reply.insert("focusSelection", field->selectedText());
        }
    }
    return reply;
}

}  // namespace

void ProgramComposition::composeWindowJoins() {
    editor::ListController& list = listWindow_->controller();
    editor::sheets::EditorSheets* sheets = sheets_.get();
    using editor::sheets::SheetKind;
    // Each toolbar item opens its sheet on the set editor.
    editor::ToolbarTarget target;
    target.showApplicationAssignment = [sheets] { sheets->host().openSheet(SheetKind::ApplicationAssignment); };
    target.showPreferences = [sheets] { sheets->showPreferences(); };
    target.shareStatistics = [sheets] { sheets->host().openSheet(SheetKind::Statistics); };
    target.addAutocorrections = [sheets] { sheets->host().openSheet(SheetKind::Predefined); };
    target.print = [sheets] { sheets->printSelectedSet(); };
    target.actionMenu = statusMenu_ ? statusMenu_->actionMenu() : nullptr;
    list.toolbar()->addTargets(target);

    // The update check runs on its schedule from launch; its alert sits on
    // the set editor, and nothing is installed unless the user asks. Update
    // folders of this version and older go some minutes after the start.
    updates::installUpdateWindows(updates::QMVersionChecker::checker(), [this]() -> QWidget* {
        return listWindow_ ? listWindow_->controller().window() : nullptr;
    }, std::make_shared<updates::DesktopPackageHandOff>());
    updates::scheduleInstallationRelicRemoval(
        LWUtilities::versionString(),
        updates::secondsSetting(LWDefaults::userDefaults(), updates::keys::updateFolderTidyDelay,
                                updates::kRelicRemovalDelaySeconds));
}

// The windows shown, for scripts and tests: answered from the start on,
// also while the set editor is not made yet (the start waits for the rule
// database, or it could not be read).
void ProgramComposition::registerWindowsCommand() {
    if (control_) {
        control_->registerCommand(QStringLiteral("windows"), [this](const QJsonObject& request) {
            QJsonObject reply = describeWindows(listWindow_ ? &listWindow_->controller() : nullptr, sheets_.get(),
                                                request.value("shownTexts").toBool());
            if (request.contains("locate")) {
                reply.insert("located", locateWidgets(request.value("locate").toArray()));
            }
            return reply;
        });
    }
}

}  // namespace program
