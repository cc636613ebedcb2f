#pragma once
// One element of the desktop's accessibility tree (an application, window,
// menu bar, menu, menu item, text field …) as AXObject sees it, and the
// backend that finds elements. Attribute and action names are the ones
// AXObject uses ("AXRole", "AXTitle", "AXChildren", "AXPress" …); a backend
// maps them to its desktop's own. Values: texts, booleans, numbers, QPointF
// (position), QSizeF (size), AXElementRef (an element), QVariantList of
// AXElementRef (children).
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

class AXElement;
using AXElementRef = std::shared_ptr<AXElement>;
Q_DECLARE_METATYPE(AXElementRef)

class AXElement {
  public:
    virtual ~AXElement() = default;

    // The owning process, 0 when the element is gone or cannot be asked.
    virtual pid_t processID() const = 0;
    // Nothing when the attribute cannot be read.
    virtual std::optional<QVariant> attributeValue(const QString& name) = 0;
    virtual bool setAttributeValue(const QString& name, const QVariant& value) = 0;
    // The number of values of an array attribute; nothing on failure.
    virtual std::optional<qsizetype> attributeValueCount(const QString& name) = 0;
    // Up to maxCount values of an array attribute of elements, from index 0;
    // nothing on failure.
    virtual std::optional<std::vector<AXElementRef>> attributeElements(const QString& name,
                                                                       qsizetype maxCount) = 0;
    virtual bool performAction(const QString& action) = 0;
    // Whether both stand for the same element of the desktop.
    virtual bool isEqualTo(const AXElement& other) const = 0;
};

class AXBackend {
  public:
    virtual ~AXBackend() = default;
    virtual AXElementRef systemWide() = 0;
    // The element at a point of the screen (top-left origin), or nothing.
    virtual AXElementRef elementAtPosition(float x, float y) = 0;
    // The application element of a process, or nothing.
    virtual AXElementRef applicationForPID(pid_t pid) = 0;
};
