#pragma once
// The two sheets of set exchange for the selected set: where the set is
// published after each change (file, download address told to subscribers,
// a post-processing script, the interval recommended to subscribers), and
// where a subscribed set comes from (source, last update and check, the
// check interval, pausing, stopping the subscription in two presses, and the
// rules of new editions that wait for the user's approval).
#include "model/AbbreviationSet.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace editor {

class PublicationSheet : public QDialog {
    Q_OBJECT
public:
    PublicationSheet(AbbreviationSetPtr set, QWidget *parent = nullptr);

    // Stores the fields on the set and closes; false (the sheet stays, the
    // refusal shown for 4 s) for a path not ending in ".qmpubset".
    bool confirm();
    // Empties every field and confirms: the set is no longer published.
    void stopPublication();
    void setPublicationScriptChecked(bool on);
    void setUseDownloadURLChecked(bool on);

    // The file dialogs, replaceable by tests: a chosen path or empty.
    std::function<QString()> choosePublicationFile;
    std::function<QString()> chooseScriptFile;

    QComboBox *intervalPopUp() const { return intervalPopUp_; }
    QLineEdit *pathField() const { return pathField_; }
    QLineEdit *urlField() const { return urlField_; }
    QLineEdit *scriptField() const { return scriptField_; }
    QCheckBox *useURLCheckbox() const { return useURL_; }
    QCheckBox *useScriptCheckbox() const { return useScript_; }
    QLabel *dateField() const { return dateField_; }
    QPushButton *stopButton() const { return stop_; }

private:
    void fill();
    void showPublicationDate();

    AbbreviationSetPtr set_;
    QString lastPublishedDate_;
    QComboBox *intervalPopUp_ = nullptr;
    QLineEdit *pathField_ = nullptr;
    QLineEdit *urlField_ = nullptr;
    QLineEdit *scriptField_ = nullptr;
    QCheckBox *useURL_ = nullptr;
    QCheckBox *useScript_ = nullptr;
    QPushButton *chooseScript_ = nullptr;
    QPushButton *stop_ = nullptr;
    QLabel *dateField_ = nullptr;
};

class SubscriptionInfoSheet : public QDialog {
    Q_OBJECT
public:
    SubscriptionInfoSheet(AbbreviationSetPtr set, QWidget *parent = nullptr);

    // Refills the source, the info lines, the pause button and the interval
    // pop-up (intervals under the publisher's recommendation disabled).
    void updateFields();
    void chooseInterval(qint64 seconds);
    void togglePause();
    // First press shows the warning; the second turns the set into an
    // ordinary set of the user's own and confirms.
    void stopSubscription();
    // Stores the chosen interval (only when above the recommendation).
    void confirm();
    // Switches on the selected rules that waited for approval.
    void allowSelectedRules();

    // Deletes the subscription record in the store (the core by default).
    std::function<bool(AbbreviationSet &)> deleteSubscription;
    // The set table changed (pause, stop).
    std::function<void()> setTableChanged;

    qint64 selectedInterval() const { return selectedInterval_; }
    QLabel *infoText() const { return info_; }
    QLabel *stopWarning() const { return warning_; }
    QPushButton *stopButton() const { return stop_; }
    QPushButton *pauseButton() const { return pause_; }
    QComboBox *intervalPopUp() const { return intervalPopUp_; }
    QListWidget *waitingRules() const { return waiting_; }
    QLineEdit *sourceField() const { return source_; }

private:
    void fillWaitingRules();

    AbbreviationSetPtr set_;
    qint64 selectedInterval_ = 0;
    QLineEdit *source_ = nullptr;
    QLabel *info_ = nullptr;
    QLabel *warning_ = nullptr;
    QPushButton *stop_ = nullptr;
    QPushButton *pause_ = nullptr;
    QComboBox *intervalPopUp_ = nullptr;
    QListWidget *waiting_ = nullptr;
    QPushButton *allow_ = nullptr;
};

// The rules of a subscribed set that a new edition brought switched off
// because they would run code, act on the system or read files.
QList<AbbreviationPtr> rulesWaitingForApproval(const AbbreviationSet &set);

} // namespace editor
