#pragma once
// An accessibility tree made by hand: what tests (and a desktop without an
// accessibility service, in simulation) give AXObject to walk. Elements have
// a role, a title, further attributes, children and a parent; actions are
// recorded.
#include <QHash>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <memory>
#include <vector>

#include "foundation/accessibility/AXElement.h"

class AXFakeElement : public AXElement, public std::enable_shared_from_this<AXFakeElement> {
  public:
    using Pointer = std::shared_ptr<AXFakeElement>;

    static Pointer make(const QString& role, const QString& title = QString(), pid_t pid = 100);
    // Appends the child and makes this element its parent; answers the child.
    Pointer addChild(const Pointer& child);
    Pointer addChild(const QString& role, const QString& title = QString());
    void removeChildren() { children_.clear(); }

    QString role;
    QString title;
    pid_t pid = 100;                  // 0: the element is gone
    QHash<QString, QVariant> values;  // other attributes
    bool childrenReadable = true;
    bool actionsSucceed = true;
    QStringList performedActions;

    const std::vector<Pointer>& children() const { return children_; }

    pid_t processID() const override { return pid; }
    std::optional<QVariant> attributeValue(const QString& name) override;
    bool setAttributeValue(const QString& name, const QVariant& value) override;
    std::optional<qsizetype> attributeValueCount(const QString& name) override;
    std::optional<std::vector<AXElementRef>> attributeElements(const QString& name,
                                                               qsizetype maxCount) override;
    bool performAction(const QString& action) override;
    bool isEqualTo(const AXElement& other) const override { return &other == this; }

  private:
    std::vector<Pointer> children_;
    std::weak_ptr<AXFakeElement> parent_;
};

class AXFakeBackend : public AXBackend {
  public:
    AXElementRef systemWide() override { return systemWideElement; }
    AXElementRef elementAtPosition(float x, float y) override;
    AXElementRef applicationForPID(pid_t pid) override;

    AXFakeElement::Pointer systemWideElement = AXFakeElement::make("AXSystemWide");
    std::map<pid_t, AXFakeElement::Pointer> applications;
    // Elements by the rectangle they cover, first match wins.
    std::vector<std::pair<QRectF, AXFakeElement::Pointer>> screen;
};
