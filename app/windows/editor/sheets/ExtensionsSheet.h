#pragma once
// The catalogue of ready-made sets (autocorrection lists and other
// extensions) installed with the application in share/quillmate/
// PredefinedSets, and the Extensions sheet that adds the chosen ones below
// the selected set. Leading digits of a file name fix the catalogue's order
// and are not shown; "[sub]" in a name marks a set with a subscription,
// whose first check runs 2 s after adding, the next ones 10 s apart.
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include "model/AbbreviationSet.h"

class QListWidget;
class QPushButton;

namespace editor::sheets {

class PredefinedSets {
  public:
    // The catalogue folder; empty: the installed one.
    explicit PredefinedSets(QString folder = QString());
    static QString installedFolder();
    // The display name of a catalogue file's relative path.
    static QString displayName(const QString& relativePath);

    const QString& folder() const { return folder_; }
    int count() const { return int(paths_.size()); }
    int selectedCount() const;
    QString relativePathAt(int index) const { return paths_.value(index); }
    QString pathAt(int index) const;
    QString nameAt(int index) const;
    bool isSubscriptionAt(int index) const;
    bool isSelectedAt(int index) const { return index >= 0 && index < selected_.size() && selected_[index]; }
    void setSelectedAt(int index, bool selected);
    void deselectAll();
    // The full path of the entry whose relative path without extension is
    // the name; empty when there is none.
    QString pathMatchingName(const QString& name) const;

  private:
    QString folder_;
    QStringList paths_;
    QList<bool> selected_;
};

class ExtensionsSheet final : public QDialog {
    Q_OBJECT
  public:
    struct Services {
        // Inserts a set file at the row of the set list (9999: at the end);
        // the set, or null when it was not inserted (the same subscription
        // exists already, the file cannot be read).
        std::function<AbbreviationSetPtr(const QString& path, int row)> insertSetFile;
        // The row a set stands at now, -1 when it is not listed.
        std::function<int(const AbbreviationSet& set)> rowOfSet;
        std::function<void(AbbreviationSet& set)> checkSubscription;
        std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> schedule;
        // After sets were added: the set list reloads and selects the first.
        std::function<void(const AbbreviationSetPtr& first)> added;
        // The names of the sets the profile holds: an entry of the same
        // name is listed as added already and cannot be chosen again.
        std::function<QStringList()> setNames;
        int selectedRow = -1;  // the selected set's row, -1: none
    };

    ExtensionsSheet(PredefinedSets catalogue, Services services, QWidget* parent = nullptr);

    PredefinedSets& catalogue() { return catalogue_; }
    QListWidget* list() const { return list_; }
    QPushButton* addButton() const { return add_; }
    // Whether the entry stands for a set the profile holds already.
    bool isInProfileAt(int index) const { return inProfile_.value(index, false); }
    // Adds the chosen sets; the sets added, in order.
    QList<AbbreviationSetPtr> addChosenSets();

    void accept() override;

  private:
    PredefinedSets catalogue_;
    Services services_;
    QList<bool> inProfile_;
    QListWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
};

}  // namespace editor::sheets
