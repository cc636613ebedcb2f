#pragma once
// Which sets are active in which application. The model works on a copy of
// the stored assignment (application name → unique IDs of the active sets,
// "*" for every other application) and is stored only on OK. Applications
// are named by their executable's file name: a running one from the
// desktop's client list, a dropped executable by its name, a dropped
// .desktop file by the program its Exec line starts.
#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QListWidget;
class QToolButton;

namespace editor::sheets {

class AssignmentModel {
  public:
    using Dictionary = QHash<QString, QStringList>;
    struct Set {
        QString uniqueID;
        QString name;
    };
    struct Entry {
        QString name;  // "*" for all other applications
        QSet<QString> active;
    };
    static inline const QString kOthers = QStringLiteral("*");

    AssignmentModel(QList<Set> sets, const Dictionary& stored);

    const QList<Set>& sets() const { return sets_; }
    const QList<Entry>& entries() const { return entries_; }
    // One row with only "*"; else the named entries, a separator row and "*".
    int rowCount() const;
    bool isSeparatorRow(int row) const;
    // The entry of a row, or -1 (the separator, out of range).
    int entryForRow(int row) const;
    int rowForEntry(int entry) const;
    QString rowTitle(int row) const;
    // Adds an application with the sets of "*"; its row, or -1 when it is
    // listed already or the name is empty.
    int addApplication(const QString& name);
    bool contains(const QString& name) const;
    // Named entries only; false for "*" and the separator.
    bool removeRow(int row);
    void setActive(int entry, const QString& uniqueID, bool active);
    void setAllActive(int entry, bool active);
    Dictionary dictionary() const;

  private:
    void sort();

    QList<Set> sets_;
    QList<Entry> entries_;
};

// The application name a dropped file stands for: an executable's file
// name, or the program of a .desktop file's Exec line; empty when the file
// is neither.
QString applicationNameForPath(const QString& path);

class ApplicationAssignmentSheet final : public QDialog {
    Q_OBJECT
  public:
    struct RunningApplication {
        QString name;  // executable file name
    };
    struct Services {
        std::function<QList<RunningApplication>()> runningApplications;
        std::function<void(const AssignmentModel::Dictionary&)> save;
        std::function<void()> beep;
    };

    ApplicationAssignmentSheet(AssignmentModel model, Services services, QWidget* parent = nullptr);

    AssignmentModel& model() { return model_; }
    QListWidget* applicationList() const { return applications_; }
    QListWidget* setList() const { return sets_; }
    // The running applications, once each by the name an added row shows
    // (the executable's), in the order the desktop lists them.
    QStringList runningApplicationNames() const;
    // The running applications offered, without those listed already.
    QStringList offeredApplications() const;
    bool addApplication(const QString& name);
    // Paths dropped on the application list; false when nothing was added.
    bool dropPaths(const QStringList& paths);
    void removeSelected();
    int selectedEntry() const;
    void selectEntry(int entry);

    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void reloadApplications();
    void reloadSets();
    void beep();

    AssignmentModel model_;
    Services services_;
    QListWidget* applications_ = nullptr;
    QListWidget* sets_ = nullptr;
    QToolButton* add_ = nullptr;
    bool reloading_ = false;
};

}  // namespace editor::sheets
