#pragma once
// The export save panel: a non-native QFileDialog with an accessory below
// its own controls (the format pop-up, the with-options checkbox and, for a
// published set, the check-interval pop-up). Switching the format puts its
// extension on the name and enables the checkbox only for text and CSV.
// Accepting writes the set; a failure shows the export-failed alert.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QPointer>
#include <QStackedWidget>

#include <functional>

#include "model/AbbreviationSet.h"

namespace editor {

class ExportPanel : public QObject {
    Q_OBJECT
  public:
    // The interval items: (title, seconds); a non-positive value is no interval.
    using IntervalItems = QList<std::pair<QString, int>>;
    static IntervalItems defaultIntervalItems();

    struct Services {
        // Writes the set; false when the file could not be written.
        std::function<bool(AbbreviationSet& set, const QString& path, bool withOptions, qint64 interval)> write;
        std::function<void(const QString& message, const QString& informative)> showAlert;
    };

    ExportPanel(AbbreviationSetPtr set, QWidget* parent, Services services = {},
                IntervalItems intervals = defaultIntervalItems());
    ~ExportPanel() override;

    QFileDialog* dialog() const { return dialog_; }
    QComboBox* formatPopUp() const { return format_; }
    QCheckBox* withOptionsCheckbox() const { return withOptions_; }
    QStackedWidget* extrasTabs() const { return extras_; }
    QComboBox* intervalPopUp() const { return interval_; }
    // The text of the name field.
    QString fileName() const;

    // Shows the panel as a sheet of the parent window (not waiting).
    void open();
    // The action of the format pop-up.
    void formatChanged();
    // The panel ended: 1 writes the set to the chosen path.
    void panelDidEnd(int returnCode, const QString& chosenPath);

  Q_SIGNALS:
    void ended();

  private:
    AbbreviationSetPtr set_;
    Services services_;
    QPointer<QFileDialog> dialog_;
    QPointer<QComboBox> format_;
    QPointer<QCheckBox> withOptions_;
    QPointer<QStackedWidget> extras_;
    QPointer<QComboBox> interval_;
};

// The text of the export-failed alert.
QString exportFailedMessage(const QString& setName);

}  // namespace editor
