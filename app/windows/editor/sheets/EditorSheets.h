#pragma once
// The set editor's sheets as the running application wires them: the sheet
// host over the editor window, the makers of each sheet with their real
// services (settings, hot keys, sync folder, update machinery), and the
// commands other programs use to open them (URL and control socket).
#include <QObject>

#include "model/AbbreviationSet.h"

#include <functional>
#include <memory>

class LWDefaults;
class QMURLCommands;
class QWidget;

namespace keystroke::shell {
class ControlServer;
class GlobalHotKeys;
}  // namespace keystroke::shell

namespace editor {
class ListController;
}

namespace editor::sheets {

class SheetHost;

class EditorSheets final : public QObject {
    Q_OBJECT
  public:
    struct Options {
        std::function<QWidget*()> window;  // the editor window; may answer null
        std::function<void()> orderFront;
        std::function<void(const QString& text)> search;
        keystroke::shell::GlobalHotKeys* hotKeys = nullptr;
        // The set editor: its selected set for the set info sheet, and its
        // tables, which reload after the sheet changed the set.
        ListController* list = nullptr;
        // The problem-report form (it shows the whole report and asks before
        // anything is sent); empty: not available yet.
        std::function<void()> reportIssue;
        // Reads a set file into the set list before the row (Extensions).
        std::function<AbbreviationSetPtr(const QString& path, int row)> insertSetFile;
    };

    EditorSheets(LWDefaults& defaults, Options options, QObject* parent = nullptr);
    ~EditorSheets() override;

    SheetHost& host() { return *host_; }
    bool isSheetAttached() const;
    void showPreferences();
    // The about sheet over the set editor, brought to the front first.
    void showAbout();
    void registerCommands(QMURLCommands& urls, keystroke::shell::ControlServer* control);
    // The editor window's shortcuts for the sheets and printing (Ctrl+I set
    // info, Ctrl+, preferences, Ctrl+P print, Ctrl+Shift+P page setup).
    void installWindowActions();
    void printSelectedSet();

  private:
    LWDefaults& defaults_;
    Options options_;
    std::unique_ptr<SheetHost> host_;
};

}  // namespace editor::sheets
