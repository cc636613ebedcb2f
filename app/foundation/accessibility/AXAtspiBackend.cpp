// The desktop's accessibility service (AT-SPI over D-Bus) as an AXObject
// backend, where this build has the library and the desktop runs the
// service. Menus differ in shape: here a menu bar holds menus whose children
// are the items, while AXObject walks menu bar → menu bar item → menu → item.
// So a menu is shown as an item (a menu bar item under the bar, a menu item
// inside another menu) whose one child is the list of its items. Toolkits
// that already nest item → pop-up menu → items (Qt) keep their shape; only
// their items in the menu bar become menu bar items.
#include "foundation/accessibility/AXElement.h"

#include <limits>
#include <memory>

#ifdef QM_HAVE_ATSPI

#include <QPointF>
#include <QSizeF>

#include <atspi/atspi.h>

#include "foundation/Logger.h"

namespace {

constexpr int kDepthForMenuBar = 5;
constexpr int kCallTimeoutMilliseconds = 1000;

// Owns one reference of a GObject.
template <typename T>
struct GRef {
    T* p = nullptr;
    GRef() = default;
    explicit GRef(T* adopted) : p(adopted) {}
    GRef(const GRef& other) : p(other.p) {
        if (p != nullptr) {
            g_object_ref(p);
        }
    }
    GRef& operator=(const GRef& other) {
        if (this != &other) {
            GRef copy(other);
            std::swap(p, copy.p);
        }
        return *this;
    }
    ~GRef() {
        if (p != nullptr) {
            g_object_unref(p);
        }
    }
    explicit operator bool() const { return p != nullptr; }
};

using Accessible = GRef<AtspiAccessible>;

// Clears and logs an error; true when there was one.
bool failed(GError*& error) {
    if (error == nullptr) {
        return false;
    }
    Logger::logWithLevel(Logger::Trace, "accessibility: %@", QString::fromUtf8(error->message));
    g_clear_error(&error);
    return true;
}

AtspiRole roleOf(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    return failed(error) ? ATSPI_ROLE_INVALID : role;
}

Accessible parentOf(AtspiAccessible* accessible) {
    GError* error = nullptr;
    AtspiAccessible* parent = atspi_accessible_get_parent(accessible, &error);
    if (failed(error)) {
        return Accessible();
    }
    return Accessible(parent);
}

std::optional<std::vector<Accessible>> childrenOf(AtspiAccessible* accessible, qsizetype maxCount) {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(accessible, &error);
    if (failed(error) || count < 0) {
        return std::nullopt;
    }
    std::vector<Accessible> out;
    for (gint i = 0; i < count && static_cast<qsizetype>(out.size()) < maxCount; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, &error);
        if (failed(error) || child == nullptr) {
            return std::nullopt;
        }
        out.emplace_back(child);
    }
    return out;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.p, state);
}

QString axRoleFor(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_APPLICATION:
            return QStringLiteral("AXApplication");
        case ATSPI_ROLE_MENU_BAR:
            return QStringLiteral("AXMenuBar");
        case ATSPI_ROLE_POPUP_MENU:
            return QStringLiteral("AXMenu");
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM:
        case ATSPI_ROLE_SEPARATOR:
            return QStringLiteral("AXMenuItem");
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
            return QStringLiteral("AXWindow");
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
            return QStringLiteral("AXTextField");
        case ATSPI_ROLE_PUSH_BUTTON:
            return QStringLiteral("AXButton");
        case ATSPI_ROLE_DESKTOP_FRAME:
            return QStringLiteral("AXSystemWide");
        default:
            return QStringLiteral("AXUnknown");
    }
}

class AtspiElement : public AXElement {
  public:
    // Plain: the element as it is. MenuAsItem: a menu shown as the item that
    // opens it. MenuList: the list of a menu's items.
    enum class Kind { Plain, MenuAsItem, MenuList };

    AtspiElement(Accessible accessible, Kind kind)
        : accessible_(std::move(accessible)), kind_(kind) {}

    // How AXObject sees an element of the tree.
    static AXElementRef wrap(const Accessible& accessible) {
        if (!accessible) {
            return nullptr;
        }
        const Kind kind = roleOf(accessible.p) == ATSPI_ROLE_MENU ? Kind::MenuAsItem : Kind::Plain;
        return std::make_shared<AtspiElement>(accessible, kind);
    }

    pid_t processID() const override {
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(accessible_.p, &error);
        return failed(error) ? 0 : static_cast<pid_t>(pid);
    }

    std::optional<QVariant> attributeValue(const QString& name) override {
        if (name == QLatin1String("AXRole")) {
            return QVariant(role());
        }
        if (name == QLatin1String("AXTitle")) {
            if (kind_ == Kind::MenuList) {
                return QVariant(QString(""));
            }
            GError* error = nullptr;
            gchar* text = atspi_accessible_get_name(accessible_.p, &error);
            if (failed(error)) {
                return std::nullopt;
            }
            const QString title = QString::fromUtf8(text);
            g_free(text);
            return QVariant(title);
        }
        if (name == QLatin1String("AXParent")) {
            const AXElementRef parent = parentElement();
            return parent ? std::optional<QVariant>(QVariant::fromValue(parent)) : std::nullopt;
        }
        if (name == QLatin1String("AXChildren")) {
            const auto children = attributeElements(name, std::numeric_limits<qsizetype>::max());
            if (!children) {
                return std::nullopt;
            }
            QVariantList list;
            for (const AXElementRef& child : *children) {
                list.append(QVariant::fromValue(child));
            }
            return QVariant(list);
        }
        if (name == QLatin1String("AXEnabled")) {
            return QVariant(hasState(accessible_.p, ATSPI_STATE_ENABLED));
        }
        if (name == QLatin1String("AXSelected")) {
            return QVariant(hasState(accessible_.p, ATSPI_STATE_SELECTED));
        }
        if (name == QLatin1String("AXPosition") || name == QLatin1String("AXSize")) {
            GRef<AtspiComponent> component(atspi_accessible_get_component_iface(accessible_.p));
            if (!component) {
                return std::nullopt;
            }
            GError* error = nullptr;
            AtspiRect* rect =
                atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &error);
            if (failed(error) || rect == nullptr) {
                return std::nullopt;
            }
            const QVariant value = name == QLatin1String("AXPosition")
                                       ? QVariant(QPointF(rect->x, rect->y))
                                       : QVariant(QSizeF(rect->width, rect->height));
            g_free(rect);
            return value;
        }
        if (name == QLatin1String("AXValue")) {
            GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_.p));
            if (!text) {
                return std::nullopt;
            }
            GError* error = nullptr;
            gchar* content = atspi_text_get_text(text.p, 0, -1, &error);
            if (failed(error)) {
                return std::nullopt;
            }
            const QString value = QString::fromUtf8(content);
            g_free(content);
            return QVariant(value);
        }
        if (name == QLatin1String("AXMenuBar")) {
            const Accessible bar = findMenuBar(accessible_, kDepthForMenuBar);
            return bar ? std::optional<QVariant>(QVariant::fromValue(wrap(bar))) : std::nullopt;
        }
        return std::nullopt;
    }

    bool setAttributeValue(const QString& name, const QVariant& value) override {
        if (name != QLatin1String("AXValue")) {
            return false;
        }
        GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.p));
        if (!editable) {
            return false;
        }
        GError* error = nullptr;
        const gboolean done = atspi_editable_text_set_text_contents(
            editable.p, value.toString().toUtf8().constData(), &error);
        return !failed(error) && done;
    }

    std::optional<qsizetype> attributeValueCount(const QString& name) override {
        const auto value = attributeValue(name);
        if (!value || value->typeId() != QMetaType::QVariantList) {
            return std::nullopt;
        }
        return value->toList().size();
    }

    std::optional<std::vector<AXElementRef>> attributeElements(const QString& name,
                                                               qsizetype maxCount) override {
        if (name != QLatin1String("AXChildren")) {
            return std::nullopt;
        }
        if (kind_ == Kind::MenuAsItem) {
            std::vector<AXElementRef> list;
            if (maxCount > 0) {
                list.push_back(std::make_shared<AtspiElement>(accessible_, Kind::MenuList));
            }
            return list;
        }
        const auto children = childrenOf(accessible_.p, maxCount);
        if (!children) {
            return std::nullopt;
        }
        std::vector<AXElementRef> out;
        for (const Accessible& child : *children) {
            out.push_back(wrap(child));
        }
        return out;
    }

    bool performAction(const QString& action) override {
        if (action != QLatin1String("AXPress")) {
            return false;
        }
        GRef<AtspiAction> actions(atspi_accessible_get_action_iface(accessible_.p));
        if (!actions) {
            return false;
        }
        GError* error = nullptr;
        const gint count = atspi_action_get_n_actions(actions.p, &error);
        if (failed(error) || count <= 0) {
            return false;
        }
        // The pressing action by name where the toolkit names it, else the
        // first (the default action).
        gint chosen = 0;
        for (gint i = 0; i < count; ++i) {
            gchar* actionName = atspi_action_get_action_name(actions.p, i, &error);
            if (failed(error)) {
                continue;
            }
            const QString n = QString::fromUtf8(actionName).toLower();
            g_free(actionName);
            if (n == QLatin1String("click") || n == QLatin1String("press") ||
                n == QLatin1String("activate")) {
                chosen = i;
                break;
            }
        }
        const gboolean done = atspi_action_do_action(actions.p, chosen, &error);
        return !failed(error) && done;
    }

    bool isEqualTo(const AXElement& other) const override {
        const auto* o = dynamic_cast<const AtspiElement*>(&other);
        return o != nullptr && o->accessible_.p == accessible_.p && o->kind_ == kind_;
    }

  private:
    QString role() const {
        const AtspiRole own = roleOf(accessible_.p);
        if (kind_ == Kind::MenuList) {
            return QStringLiteral("AXMenu");
        }
        if (kind_ == Kind::MenuAsItem) {
            const Accessible parent = parentOf(accessible_.p);
            return parent && roleOf(parent.p) == ATSPI_ROLE_MENU_BAR
                       ? QStringLiteral("AXMenuBarItem")
                       : QStringLiteral("AXMenuItem");
        }
        // Toolkits that give an item its own pop-up menu (Qt) put items
        // straight into the menu bar: those are the menu bar's items.
        if (own == ATSPI_ROLE_MENU_ITEM) {
            const Accessible parent = parentOf(accessible_.p);
            if (parent && roleOf(parent.p) == ATSPI_ROLE_MENU_BAR) {
                return QStringLiteral("AXMenuBarItem");
            }
        }
        return axRoleFor(own);
    }

    AXElementRef parentElement() const {
        if (kind_ == Kind::MenuList) {
            return std::make_shared<AtspiElement>(accessible_, Kind::MenuAsItem);
        }
        const Accessible parent = parentOf(accessible_.p);
        if (!parent) {
            return nullptr;
        }
        // An item inside a menu belongs to that menu's list of items.
        if (roleOf(parent.p) == ATSPI_ROLE_MENU) {
            return std::make_shared<AtspiElement>(parent, Kind::MenuList);
        }
        return wrap(parent);
    }

    static Accessible findMenuBar(const Accessible& from, int depth) {
        if (roleOf(from.p) == ATSPI_ROLE_MENU_BAR) {
            return from;
        }
        if (depth == 0) {
            return Accessible();
        }
        const auto children = childrenOf(from.p, 200);
        if (!children) {
            return Accessible();
        }
        for (const Accessible& child : *children) {
            if (Accessible bar = findMenuBar(child, depth - 1)) {
                return bar;
            }
        }
        return Accessible();
    }

    Accessible accessible_;
    Kind kind_;
};

class AtspiBackend : public AXBackend {
  public:
    AtspiBackend() : desktop_(atspi_get_desktop(0)) {}

    bool answers() const {
        if (!desktop_) {
            return false;
        }
        GError* error = nullptr;
        atspi_accessible_get_child_count(desktop_.p, &error);
        return !failed(error);
    }

    AXElementRef systemWide() override {
        return desktop_ ? std::make_shared<AtspiElement>(desktop_, AtspiElement::Kind::Plain)
                        : nullptr;
    }

    AXElementRef applicationForPID(pid_t pid) override {
        const auto applications = childrenOf(desktop_.p, 1000);
        if (!applications) {
            return nullptr;
        }
        for (const Accessible& application : *applications) {
            GError* error = nullptr;
            const guint owner = atspi_accessible_get_process_id(application.p, &error);
            if (!failed(error) && static_cast<pid_t>(owner) == pid) {
                return AtspiElement::wrap(application);
            }
        }
        return nullptr;
    }

    AXElementRef elementAtPosition(float x, float y) override {
        const auto applications = childrenOf(desktop_.p, 1000);
        if (!applications) {
            return nullptr;
        }
        for (const Accessible& application : *applications) {
            const auto windows = childrenOf(application.p, 200);
            if (!windows) {
                continue;
            }
            for (const Accessible& window : *windows) {
                if (!hasState(window.p, ATSPI_STATE_SHOWING)) {
                    continue;
                }
                Accessible found = deepestAt(window, static_cast<gint>(x), static_cast<gint>(y));
                if (found) {
                    return AtspiElement::wrap(found);
                }
            }
        }
        return nullptr;
    }

  private:
    static Accessible deepestAt(const Accessible& from, gint x, gint y) {
        Accessible current = from;
        GRef<AtspiComponent> component(atspi_accessible_get_component_iface(current.p));
        GError* error = nullptr;
        if (!component ||
            !atspi_component_contains(component.p, x, y, ATSPI_COORD_TYPE_SCREEN, &error) ||
            failed(error)) {
            return Accessible();
        }
        for (int depth = 0; depth < 64; ++depth) {
            GRef<AtspiComponent> here(atspi_accessible_get_component_iface(current.p));
            if (!here) {
                break;
            }
            AtspiAccessible* inner = atspi_component_get_accessible_at_point(
                here.p, x, y, ATSPI_COORD_TYPE_SCREEN, &error);
            if (failed(error) || inner == nullptr || inner == current.p) {
                if (inner != nullptr) {
                    g_object_unref(inner);
                }
                break;
            }
            current = Accessible(inner);
        }
        return current;
    }

    Accessible desktop_;
};

}  // namespace

std::shared_ptr<AXBackend> makeDesktopAccessibilityBackend() {
    // Without a desktop session there is no accessibility bus to ask.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return nullptr;
    }
    if (atspi_init() < 0) {
        return nullptr;
    }
    atspi_set_timeout(kCallTimeoutMilliseconds, kCallTimeoutMilliseconds);
    auto backend = std::make_shared<AtspiBackend>();
    if (!backend->answers()) {
        Logger::logWithLevel(Logger::Debug, "no accessibility service on this desktop");
        return nullptr;
    }
    return backend;
}

#else

std::shared_ptr<AXBackend> makeDesktopAccessibilityBackend() {
    return nullptr;  // this build has no accessibility service library
}

#endif
