#pragma once
// The set editor over a set list in memory, with alerts answered by the test
// and the modifier keys the test holds.
#include <QTemporaryDir>

#include <memory>

#include "foundation/LWDefaults.h"
#include "setlist/SetListTestSupport.h"
#include "windows/editor/ListController.h"
#include "windows/editor/SetStorageSetList.h"
#include "windows/editor/editing/EditingSupport.h"

namespace editing_test {

using namespace editor;
using namespace editor::editing;

// Answers each alert with the next code; remembers what was asked.
class ScriptedAlerts : public AlertPresenter {
  public:
    int runAlert(const AlertRequest& request) override {
        asked.append(request);
        return answers.isEmpty() ? AlertOther : answers.takeFirst();
    }
    QList<int> answers;
    QList<AlertRequest> asked;
};

struct EditorFixture {
    setlist_test::SetListFixture f;
    QTemporaryDir profile;
    std::unique_ptr<SetStorageSetList> sets;
    std::unique_ptr<LWDefaults> defaults;
    std::unique_ptr<ListController> controller;
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;

    // Seeds the stored sets, then starts the list and the window.
    void start() {
        SetStorage& storage = f.start();
        storage.setUpHeaderRows(-1);  // as the application shows the list
        sets = std::make_unique<SetStorageSetList>(storage);
        defaults = std::make_unique<LWDefaults>(
            LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
        controller = std::make_unique<ListController>(*sets, *defaults, &storage);
        controller->editing().setAlertPresenter(alerts);
        controller->editing().setModifiersSource([this] { return modifiers; });
    }
    EditingCommands& commands() { return controller->editing().commands(); }
    SetEditorTables& tables() { return controller->tables(); }
    // The row of the set with that name in the set table.
    int rowOf(const QString& name) {
        const QList<AbbreviationSet*> rows = tables().setModel().rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (!rows[i]->isHeader() && rows[i]->visibleName() == name) {
                return i;
            }
        }
        return -1;
    }
    void selectRules(const QList<int>& rows) {
        QItemSelectionModel* selection = tables().abbreviationTableView()->selectionModel();
        selection->clearSelection();
        for (int row : rows) {
            selection->select(tables().ruleModel().index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    QStringList shownAbbreviations() {
        QStringList shown;
        for (int r = 0; r < tables().ruleModel().rowCount(); ++r) {
            shown.append(tables().ruleModel().ruleAtRow(r)->abbreviation());
        }
        return shown;
    }
    QString selectedAbbreviationText() {
        const AbbreviationPtr rule = tables().selectedAbbreviation();
        return rule ? rule->abbreviation() : QString();
    }
};

}  // namespace editing_test
