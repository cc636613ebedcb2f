#pragma once
// The form's own controls: the pop-up menu of choice rows (reachable with
// Tab, selecting items by typing their start or their number), the check box
// of yes/no rows (carrying the value of each state), and the combo box of
// free-text choice rows (carrying each title's replacement). The pop-up and
// the check box ask the form to keep them visible when they get keys.
#include <QCheckBox>
#include <QComboBox>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

#include "expansion/FormKeyLogic.h"

class TabPopUpButton final : public QComboBox {
    Q_OBJECT
  public:
    explicit TabPopUpButton(QWidget* parent = nullptr);
    // Seconds of a monotonic clock; tests replace it.
    static void setClock(std::function<double()> clock);
    std::function<void()> keepVisible;
    const FormTypeToSelect& typeToSelect() const { return typeToSelect_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    FormTypeToSelect typeToSelect_;
};

class TabButton final : public QCheckBox {
    Q_OBJECT
  public:
    explicit TabButton(QWidget* parent = nullptr);
    void attachObjectForKey(const QString& object, const QString& key);
    std::optional<QString> attachedObjectForKey(const QString& key) const;
    std::function<void()> keepVisible;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QMap<QString, QString> attachedObjects_;
};

class ComboBoxWithReplacements final : public QComboBox {
    Q_OBJECT
  public:
    explicit ComboBoxWithReplacements(QWidget* parent = nullptr);
    void attachObjectForKey(const QString& object, const QString& key);
    std::optional<QString> attachedObjectForKey(const QString& key) const;
    // A title whose replacement is the object, or nothing.
    std::optional<QString> keyOfAttachedObject(const std::optional<QString>& object) const;
    bool listOpen() const { return listOpen_; }

    void showPopup() override;
    void hidePopup() override;

  private:
    QMap<QString, QString> attachedObjects_;
    bool listOpen_ = false;
};
