#include "foundation/accessibility/AXFakeTree.h"

#include <QRectF>

AXFakeElement::Pointer AXFakeElement::make(const QString& role, const QString& title, pid_t pid) {
    auto element = std::make_shared<AXFakeElement>();
    element->role = role;
    element->title = title;
    element->pid = pid;
    return element;
}

AXFakeElement::Pointer AXFakeElement::addChild(const Pointer& child) {
    child->parent_ = weak_from_this();
    children_.push_back(child);
    return child;
}

AXFakeElement::Pointer AXFakeElement::addChild(const QString& childRole,
                                               const QString& childTitle) {
    return addChild(make(childRole, childTitle, pid));
}

std::optional<QVariant> AXFakeElement::attributeValue(const QString& name) {
    if (pid == 0) {
        return std::nullopt;
    }
    if (name == QLatin1String("AXRole")) {
        return QVariant(role);
    }
    if (name == QLatin1String("AXTitle")) {
        return title.isNull() ? std::nullopt : std::optional<QVariant>(title);
    }
    if (name == QLatin1String("AXParent")) {
        const auto parent = parent_.lock();
        return parent ? std::optional<QVariant>(QVariant::fromValue<AXElementRef>(parent))
                      : std::nullopt;
    }
    if (name == QLatin1String("AXChildren")) {
        if (!childrenReadable) {
            return std::nullopt;
        }
        QVariantList list;
        for (const Pointer& child : children_) {
            list.append(QVariant::fromValue<AXElementRef>(child));
        }
        return QVariant(list);
    }
    const auto it = values.constFind(name);
    return it == values.constEnd() ? std::nullopt : std::optional<QVariant>(*it);
}

bool AXFakeElement::setAttributeValue(const QString& name, const QVariant& value) {
    if (pid == 0 || name == QLatin1String("AXRole") || name == QLatin1String("AXChildren") ||
        name == QLatin1String("AXParent")) {
        return false;
    }
    if (name == QLatin1String("AXTitle")) {
        title = value.toString();
        return true;
    }
    values.insert(name, value);
    return true;
}

std::optional<qsizetype> AXFakeElement::attributeValueCount(const QString& name) {
    const auto value = attributeValue(name);
    if (!value || value->typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    return value->toList().size();
}

std::optional<std::vector<AXElementRef>> AXFakeElement::attributeElements(const QString& name,
                                                                          qsizetype maxCount) {
    const auto value = attributeValue(name);
    if (!value || value->typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    std::vector<AXElementRef> out;
    for (const QVariant& item : value->toList()) {
        if (static_cast<qsizetype>(out.size()) >= maxCount) {
            break;
        }
        out.push_back(item.value<AXElementRef>());
    }
    return out;
}

bool AXFakeElement::performAction(const QString& action) {
    if (pid == 0) {
        return false;
    }
    performedActions.append(action);
    return actionsSucceed;
}

AXElementRef AXFakeBackend::elementAtPosition(float x, float y) {
    for (const auto& [rect, element] : screen) {
        if (rect.contains(QPointF(x, y))) {
            return element;
        }
    }
    return nullptr;
}

AXElementRef AXFakeBackend::applicationForPID(pid_t pid) {
    const auto it = applications.find(pid);
    return it == applications.end() ? nullptr : it->second;
}
