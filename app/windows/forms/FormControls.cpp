#include "windows/forms/FormControls.h"

#include <QElapsedTimer>
#include <QKeyEvent>

namespace {
std::function<double()>& popUpClock() {
    static std::function<double()> clock = [] {
        static QElapsedTimer timer;
        if (!timer.isValid()) {
            timer.start();
        }
        return double(timer.nsecsElapsed()) / 1e9;
    };
    return clock;
}
}  // namespace

TabPopUpButton::TabPopUpButton(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    setFocusPolicy(Qt::StrongFocus);
}

void TabPopUpButton::setClock(std::function<double()> clock) {
    popUpClock() = std::move(clock);
}

void TabPopUpButton::keyPressEvent(QKeyEvent* event) {
    if (keepVisible) {
        keepVisible();
    }
    QStringList titles;
    for (int i = 0; i < count(); ++i) {
        titles.append(itemText(i));
    }
    // Modified keys (shortcuts, Tab) and keys without text keep their usual
    // handling.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const QString text = plain && event->key() != Qt::Key_Space ? event->text() : QString();
    if (const std::optional<int> index = typeToSelect_.keyTyped(text, popUpClock()(), titles)) {
        setCurrentIndex(*index);
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

TabButton::TabButton(QWidget* parent) : QCheckBox(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void TabButton::attachObjectForKey(const QString& object, const QString& key) {
    attachedObjects_.insert(key, object);
}

std::optional<QString> TabButton::attachedObjectForKey(const QString& key) const {
    const auto it = attachedObjects_.constFind(key);
    return it == attachedObjects_.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

void TabButton::keyPressEvent(QKeyEvent* event) {
    if (keepVisible) {
        keepVisible();
    }
    QCheckBox::keyPressEvent(event);
}

ComboBoxWithReplacements::ComboBoxWithReplacements(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setFocusPolicy(Qt::StrongFocus);
}

void ComboBoxWithReplacements::attachObjectForKey(const QString& object, const QString& key) {
    attachedObjects_.insert(key, object);
}

std::optional<QString> ComboBoxWithReplacements::attachedObjectForKey(const QString& key) const {
    const auto it = attachedObjects_.constFind(key);
    return it == attachedObjects_.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<QString> ComboBoxWithReplacements::keyOfAttachedObject(
    const std::optional<QString>& object) const {
    if (!object) {
        return std::nullopt;
    }
    for (auto it = attachedObjects_.cbegin(); it != attachedObjects_.cend(); ++it) {
        if (it.value() == *object) {
            return it.key();
        }
    }
    return std::nullopt;
}

void ComboBoxWithReplacements::showPopup() {
    listOpen_ = true;
    QComboBox::showPopup();
}

void ComboBoxWithReplacements::hidePopup() {
    listOpen_ = false;
    QComboBox::hidePopup();
}
