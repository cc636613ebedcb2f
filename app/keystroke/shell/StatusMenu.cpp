#include "keystroke/shell/StatusMenu.h"

#include <QAction>
#include <QMenu>
#include <QScreen>

#include <algorithm>

#include "foundation/QMUtilities.h"
#include "foundation/system/LWProcess.h"
#include "foundation/system/LWUtilities.h"
#include "keystroke/shell/TrayPresenter.h"

namespace keystroke::shell {

namespace {

constexpr int kTagPreferences = 0;
constexpr int kTagQuit = 1;

QAction* addTagged(QMenu& menu, const QString& title, int tag) {
    QAction* action = menu.addAction(title);
    action->setData(tag);
    // The shortcut shown is the global hot key's: it must not also fire
    // inside the application.
    action->setShortcutContext(Qt::WidgetShortcut);
    return action;
}

}  // namespace

SecureInputHolder findSecureInputHolder(const SecureInputFacts& facts) {
    SecureInputHolder holder;
    if (facts.describe) {
        for (const pid_t pid : facts.pids) {
            if (const auto found = facts.describe(pid)) {
                holder.category = found->category;
                holder.name = found->name;
                break;
            }
        }
    }
    if (holder.name.isEmpty() && facts.flag == 1 && !facts.pids.empty()) {
        holder.category = QMUtilities::SecureInputExited;
        holder.name = QStringLiteral("an application that has quit");
    }
    if (holder.name.isEmpty()) {
        holder.name = facts.weAreFront || facts.frontName.isEmpty()
                          ? QStringLiteral("an unknown application")
                          : facts.frontName;
    }
    return holder;
}

SecureInputFacts currentSecureInputFacts() {
    SecureInputFacts facts;
    if (const auto pids = LWUtilities::secureInputHolderPIDs(&facts.flag)) {
        facts.pids = *pids;
    }
    facts.describe = [](pid_t pid) -> std::optional<SecureInputHolder> {
        const LWProcess::Pointer process = LWProcess::processWithPID(pid);
        if (!process) {
            return std::nullopt;
        }
        SecureInputHolder holder;
        holder.category = QMUtilities::secureInputCategoryForProcess(process.get(), &holder.name);
        if (holder.name.isEmpty()) {
            holder.name = process->displayName();
        }
        return holder;
    };
    const LWProcess::Pointer front = LWProcess::frontProcess();
    const LWProcess::Pointer self = LWProcess::currentProcess();
    facts.weAreFront = front && self && front->unixPID() == self->unixPID();
    if (front) {
        facts.frontName = front->displayName();
    }
    return facts;
}

StatusMenu::StatusMenu(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>()) {
    factsSource_ = currentSecureInputFacts;
    QMenu& menu = *menu_;
    addTagged(menu, QStringLiteral("Pause Expansions"), kTagPause);
    addTagged(menu, QStringLiteral("Open Quillmate…"), kTagOpenWindow);
    addTagged(menu, QStringLiteral("Quick Search…"), kTagQuickSearch);
    menu.addSeparator();
    addTagged(menu, QStringLiteral("Define from Selection…"), kTagDefineSelection);
    addTagged(menu, QStringLiteral("Define from Clipboard…"), kTagDefineClipboard);
    menu.addSeparator();
    QAction* explanation = addTagged(menu, QString(), kTagExplanation);
    explanation->setVisible(false);
    addTagged(menu, QStringLiteral("Preferences…"), kTagPreferences);
    addTagged(menu, QStringLiteral("About Quillmate"), kTagAbout);
    menu.addSeparator();
    quitAction_ = addTagged(menu, QStringLiteral("Quit Quillmate"), kTagQuit);
    connect(menu_.get(), &QMenu::triggered, this, [this](QAction* action) {
        if (action->isEnabled() && action->data().isValid()) {
            Q_EMIT chosen(action->data().toInt());
        }
    });
}

StatusMenu::~StatusMenu() = default;

QAction* StatusMenu::actionWithTag(const QMenu& menu, int tag) {
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator() && action->data().isValid() && action->data().toInt() == tag) {
            return action;
        }
    }
    return nullptr;
}

std::unique_ptr<QMenu> StatusMenu::makeActionMenu(const QMenu& status) {
    auto copy = std::make_unique<QMenu>();
    for (QAction* original : status.actions()) {
        if (original->isSeparator()) {
            copy->addSeparator();
            continue;
        }
        QAction* action = copy->addAction(original->icon(), original->text());
        action->setData(original->data());
        action->setShortcut(original->shortcut());
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setVisible(original->isVisible());
        action->setEnabled(original->isEnabled());
        if (original->menu() != nullptr) {
            action->setMenu(original->menu());
        }
        QPointer<QAction> source(original);
        QObject::connect(action, &QAction::triggered, action, [source] {
            if (source) {
                source->trigger();
            }
        });
    }
    auto indexOf = [&copy](int tag) {
        const QList<QAction*> actions = copy->actions();
        for (qsizetype index = 0; index < actions.size(); ++index) {
            if (!actions[index]->isSeparator() && actions[index]->data().isValid() &&
                actions[index]->data().toInt() == tag) {
                return index;
            }
        }
        return qsizetype(-1);
    };
    auto removeAt = [&copy](qsizetype index) {
        QAction* action = copy->actions().at(index);
        copy->removeAction(action);
        delete action;
    };
    qsizetype first = 999;
    if (const qsizetype index = indexOf(kTagDefineSelection); index >= 0) {
        first = index;
        removeAt(index);
    }
    if (const qsizetype index = indexOf(kTagDefineClipboard); index >= 0) {
        first = std::min(first, index);
        removeAt(index);
    }
    if (first >= 1 && first <= 998 && copy->actions().at(first - 1)->isSeparator()) {
        removeAt(first - 1);
    }
    for (const int tag : {int(kTagOpenWindow), int(kTagExplanation)}) {
        if (const qsizetype index = indexOf(tag); index >= 0) {
            removeAt(index);
        }
    }
    return copy;
}

QMenu* StatusMenu::actionMenu() {
    if (!actionMenu_) {
        actionMenu_ = makeActionMenu(*menu_);
    }
    return actionMenu_.get();
}

void StatusMenu::setPaused(bool paused) {
    const QString title = paused ? QStringLiteral("Resume Expansions")
                                 : QStringLiteral("Pause Expansions");
    for (QMenu* menu : {menu_.get(), actionMenu_.get()}) {
        if (menu != nullptr) {
            if (QAction* item = actionWithTag(*menu, kTagPause)) {
                item->setText(title);
            }
        }
    }
}

void StatusMenu::setKeyEquivalent(int tag, const QKeySequence& sequence) {
    for (QMenu* menu : {menu_.get(), actionMenu_.get()}) {
        if (menu != nullptr) {
            if (QAction* item = actionWithTag(*menu, tag)) {
                item->setShortcut(sequence);
            }
        }
    }
}

void StatusMenu::setIconToExplain(const QString& iconName) {
    if (iconName == iconToExplain_) {
        return;
    }
    iconToExplain_ = iconName;
    if (QAction* line = actionWithTag(*menu_, kTagExplanation)) {
        line->setVisible(!iconName.isEmpty());
        if (!iconName.isEmpty()) {
            line->setIcon(TrayPresenter::iconForName(iconName));
            line->setText(QStringLiteral("Why is expansion off?"));
        }
    }
    if (iconName == QLatin1String("QsmallPW")) {
        holder_ = findSecureInputHolder(factsSource_ ? factsSource_() : SecureInputFacts{});
    }
    updateSecureInputLine();
    keepOnScreen();
}

void StatusMenu::keepOnScreen() {
    if (!menu_->isVisible() || menu_->screen() == nullptr) {
        return;
    }
    // A line that appears while the menu is open widens it; the menu was
    // placed for its old size, which at the screen's right edge would leave
    // the new part off the screen.
    menu_->adjustSize();
    const QRect available = menu_->screen()->availableGeometry();
    QRect frame = menu_->geometry();
    frame.moveRight(std::min(frame.right(), available.right()));
    frame.moveBottom(std::min(frame.bottom(), available.bottom()));
    frame.moveLeft(std::max(frame.left(), available.left()));
    frame.moveTop(std::max(frame.top(), available.top()));
    if (frame.topLeft() != menu_->geometry().topLeft()) {
        menu_->move(frame.topLeft());
    }
}

void StatusMenu::updateSecureInputLine() {
    QAction* line = actionWithTag(*menu_, kTagSecureInput);
    if (iconToExplain_ == QLatin1String("QsmallPW") && !holder_.name.isEmpty()) {
        if (line == nullptr) {
            line = new QAction(menu_.get());
            line->setData(int(kTagSecureInput));
            line->setEnabled(false);
            QAction* explanation = actionWithTag(*menu_, kTagExplanation);
            const QList<QAction*> actions = menu_->actions();
            const qsizetype at = explanation != nullptr ? actions.indexOf(explanation) + 1 : 0;
            menu_->insertAction(at < actions.size() ? actions.at(at) : nullptr, line);
        }
        toolTip_ = QStringLiteral("%1 holds secure keyboard input: nothing expands until it lets go")
                       .arg(holder_.name);
        line->setText(toolTip_);
        line->setVisible(true);
        return;
    }
    if (line != nullptr) {
        line->setVisible(false);
    }
    toolTip_.clear();
}

void StatusMenu::setExtraSubmenu(QMenu* submenu) {
    if (extraAction_) {
        menu_->removeAction(extraAction_);
        extraAction_ = nullptr;
    }
    if (submenu != nullptr) {
        // Before the last two items (the separator above Quit, and Quit).
        const QList<QAction*> actions = menu_->actions();
        QAction* before = actions.size() >= 2 ? actions.at(actions.size() - 2) : quitAction_;
        menu_->insertMenu(before, submenu);
        extraAction_ = submenu->menuAction();
    }
}

}  // namespace keystroke::shell
