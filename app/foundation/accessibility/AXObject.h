#pragma once
// A wrapper of one accessibility element: read and set its attributes, walk
// its children (loaded lazily, at most 1000), perform actions and find menu
// items by a readable path ("File::Export::PDF"). The output side chooses a
// menu command of the front application with it. Reads that the desktop
// refuses give the empty value of the operation; nothing raises.
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/accessibility/AXElement.h"
#include "foundation/system/LWProcess.h"

class AXObject : public std::enable_shared_from_this<AXObject> {
  public:
    using Pointer = std::shared_ptr<AXObject>;

    static constexpr qsizetype kMaxChildren = 1000;

    // The backend every class operation asks: the desktop's accessibility
    // service where this build has one and it answers, else none (every
    // lookup answers nothing). Tests install a fake tree.
    static void setBackend(std::shared_ptr<AXBackend> backend);
    static std::shared_ptr<AXBackend> backend();
    // The desktop's accessibility service, or nothing where this build or
    // this session has none.
    static std::shared_ptr<AXBackend> desktopBackend();

    static Pointer objectWithElement(const AXElementRef& element);
    static Pointer systemWideObject();
    static Pointer objectAtLocation(const QPointF& point);
    static Pointer objectUnderMouse();
    static Pointer applicationObjectForPID(pid_t pid);
    static Pointer applicationObjectForProcess(LWProcessSerialNumber serialNumber);
    static Pointer frontApplication();

    explicit AXObject(AXElementRef element);
    ~AXObject();
    AXObject(const AXObject&) = delete;
    AXObject& operator=(const AXObject&) = delete;

    const AXElementRef& element() const { return element_; }
    pid_t processID() const;
    bool stillExists() const { return processID() != 0; }

    Pointer attributeNamed(const QString& name) const;
    bool hasAttribute(const QString& name) const;
    qsizetype countOfAttribute(const QString& name) const;
    QString stringAttribute(const QString& name) const;
    bool setAttributeToString(const QString& name, const QString& value);
    bool getIntegerAttribute(const QString& name, std::int32_t* value) const;
    bool setAttributeToInteger(const QString& name, std::int32_t value);
    bool booleanAttribute(const QString& name) const;

    QString title() const { return stringAttribute(QStringLiteral("AXTitle")); }
    QString role() const { return stringAttribute(QStringLiteral("AXRole")); }
    bool isEnabled() const { return booleanAttribute(QStringLiteral("AXEnabled")); }
    bool isSelected() const { return booleanAttribute(QStringLiteral("AXSelected")); }
    QPointF position() const;
    QSizeF size() const;
    Pointer parent() const { return attributeNamed(QStringLiteral("AXParent")); }

    qsizetype numberOfChildren();
    Pointer childAtIndex(qsizetype index);
    bool hasKnownChildren() const { return childElements_.has_value(); }
    void forgetChildren();
    // Reads the children again and keeps the wrappers that still stand for
    // the same elements; true when anything changed.
    bool updateChildren();

    bool performAction(const QString& action);

    const QVariant& info() const { return info_; }
    void setInfo(const QVariant& info) { info_ = info; }

    bool isEqual(const AXObject& other) const;
    QString description() const;

    // "Menu::Submenu::Item" of a menu item; nothing for other elements.
    std::optional<QString> menuPathWithPrefixSeparatorSuffix(const QString& prefix,
                                                             const QString& separator,
                                                             const QString& suffix) const;
    std::optional<QString> menuPath() const;
    // Ellipses, no-break spaces, curly quotes and dashes made plain, double
    // spaces reduced, trimmed.
    static QString normalizedTitleString(const QString& title);
    // 4 equal, 3 equal ignoring case, 2 also ignoring diacritics, 1 matching
    // the text as a wildcard pattern ("*", "?") ignoring case, 0 none.
    std::int32_t qualityOfMatchWith(const QString& text) const;
    static std::int32_t qualityOfTitleMatch(const QString& title, const QString& text);
    // The menu item at a path of titles separated by "::", searched from this
    // element (an application, its menu bar, a menu bar item or a menu).
    Pointer menuItemAtPath(const QString& path);

  private:
    AXElementRef element_;
    std::optional<std::vector<AXElementRef>> childElements_;
    std::vector<Pointer> children_;  // nullptr: not yet made
    QVariant info_;
};
