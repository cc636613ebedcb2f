#include "foundation/accessibility/AXObject.h"

#include <QCursor>
#include <QMutex>
#include <QRegularExpression>

#include <cmath>
#include <limits>

#include "foundation/Logger.h"
#include "foundation/text/StringExtensions.h"

namespace {

const QString kChildren = QStringLiteral("AXChildren");

struct BackendState {
    QMutex mutex;
    bool chosen = false;
    std::shared_ptr<AXBackend> backend;
};

BackendState& backendState() {
    static BackendState s;
    return s;
}

AXElementRef elementOf(const std::optional<QVariant>& value) {
    if (!value || !value->canConvert<AXElementRef>()) {
        return nullptr;
    }
    return value->value<AXElementRef>();
}

// Case folded, without combining marks.
QString withoutCaseAndDiacritics(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing) {
            out += c;
        }
    }
    return out.toCaseFolded();
}

bool matchesWildcard(const QString& text, const QString& pattern) {
    QString expression;
    for (const QChar c : pattern) {
        if (c == u'*') {
            expression += QStringLiteral(".*");
        } else if (c == u'?') {
            expression += u'.';
        } else {
            expression += QRegularExpression::escape(QString(c));
        }
    }
    const QRegularExpression re(
        QRegularExpression::anchoredPattern(expression),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return re.match(text).hasMatch();
}

}  // namespace

// Defined by the accessibility service's backend where this build has one.
std::shared_ptr<AXBackend> makeDesktopAccessibilityBackend();

void AXObject::setBackend(std::shared_ptr<AXBackend> backend) {
    BackendState& s = backendState();
    QMutexLocker lock(&s.mutex);
    s.backend = std::move(backend);
    s.chosen = true;
}

std::shared_ptr<AXBackend> AXObject::desktopBackend() {
    return makeDesktopAccessibilityBackend();
}

std::shared_ptr<AXBackend> AXObject::backend() {
    BackendState& s = backendState();
    QMutexLocker lock(&s.mutex);
    if (!s.chosen) {
        s.chosen = true;
        s.backend = makeDesktopAccessibilityBackend();
    }
    return s.backend;
}

AXObject::Pointer AXObject::objectWithElement(const AXElementRef& element) {
    return element ? std::make_shared<AXObject>(element) : nullptr;
}

AXObject::Pointer AXObject::systemWideObject() {
    static QMutex mutex;
    static std::weak_ptr<AXBackend> madeFrom;
    static Pointer object;
    QMutexLocker lock(&mutex);
    const auto current = backend();
    if (!object || madeFrom.lock() != current) {
        object = current ? objectWithElement(current->systemWide()) : nullptr;
        madeFrom = current;
    }
    return object;
}

AXObject::Pointer AXObject::objectAtLocation(const QPointF& point) {
    const auto current = backend();
    if (!current) {
        return nullptr;
    }
    return objectWithElement(
        current->elementAtPosition(static_cast<float>(point.x()), static_cast<float>(point.y())));
}

AXObject::Pointer AXObject::objectUnderMouse() {
    // Qt's screen coordinates already have their origin at the top left.
    return objectAtLocation(QPointF(QCursor::pos()));
}

AXObject::Pointer AXObject::applicationObjectForPID(pid_t pid) {
    const auto current = backend();
    if (!current || pid <= 0) {
        return nullptr;
    }
    const AXElementRef application = current->applicationForPID(pid);
    Logger::logWithLevel(Logger::Trace, "applRef = %@", application ? "found" : "none");
    return objectWithElement(application);
}

AXObject::Pointer AXObject::applicationObjectForProcess(LWProcessSerialNumber serialNumber) {
    const auto process = LWProcess::processWithSerialNumber(serialNumber);
    return process ? applicationObjectForPID(process->unixPID()) : nullptr;
}

AXObject::Pointer AXObject::frontApplication() {
    const auto front = LWProcess::frontProcess();
    return front ? applicationObjectForPID(front->unixPID()) : nullptr;
}

AXObject::AXObject(AXElementRef element) : element_(std::move(element)) {
    Logger::logWithLevel(Logger::Trace, "create AX (%d): %@", static_cast<int>(processID()),
                         role());
}

AXObject::~AXObject() {
    forgetChildren();
}

pid_t AXObject::processID() const {
    return element_ ? element_->processID() : 0;
}

AXObject::Pointer AXObject::attributeNamed(const QString& name) const {
    return objectWithElement(elementOf(element_->attributeValue(name)));
}

bool AXObject::hasAttribute(const QString& name) const {
    const auto value = element_->attributeValue(name);
    if (value) {
        Logger::logWithLevel(Logger::Trace, "attr type = %@(%@)", value->typeName(),
                             QMetaType::fromType<QVariantList>().name());
    }
    return value.has_value();
}

qsizetype AXObject::countOfAttribute(const QString& name) const {
    return element_->attributeValueCount(name).value_or(0);
}

QString AXObject::stringAttribute(const QString& name) const {
    const auto value = element_->attributeValue(name);
    if (!value || !value->canConvert<QString>()) {
        return QString("");
    }
    return value->toString();
}

bool AXObject::setAttributeToString(const QString& name, const QString& value) {
    if (element_->setAttributeValue(name, value)) {
        return true;
    }
    Logger::logWithLevel(Logger::Trace, " cannot set string attribute %@ of %@ to \"%@\"", name,
                         description(), value);
    return false;
}

bool AXObject::getIntegerAttribute(const QString& name, std::int32_t* out) const {
    const auto value = element_->attributeValue(name);
    if (!value) {
        return false;
    }
    bool ok = false;
    const double number = value->toDouble(&ok);
    const bool exact = ok && std::isfinite(number) && std::trunc(number) == number &&
                       number >= double(std::numeric_limits<long long>::min()) &&
                       number <= double(std::numeric_limits<long long>::max());
    if (out != nullptr) {
        *out = exact ? static_cast<std::int32_t>(static_cast<long long>(number)) : -1;
    }
    return true;
}

bool AXObject::setAttributeToInteger(const QString& name, std::int32_t value) {
    if (element_->setAttributeValue(name, QVariant(value))) {
        return true;
    }
    Logger::logWithLevel(Logger::Trace, " cannot set integer attribute %@ of %@ to %d", name,
                         description(), value);
    return false;
}

bool AXObject::booleanAttribute(const QString& name) const {
    const auto value = element_->attributeValue(name);
    return value && value->typeId() == QMetaType::Bool && value->toBool();
}

QPointF AXObject::position() const {
    const auto value = element_->attributeValue(QStringLiteral("AXPosition"));
    return value && value->canConvert<QPointF>() ? value->toPointF() : QPointF();
}

QSizeF AXObject::size() const {
    const auto value = element_->attributeValue(QStringLiteral("AXSize"));
    return value && value->canConvert<QSizeF>() ? value->toSizeF() : QSizeF();
}

qsizetype AXObject::numberOfChildren() {
    if (childElements_) {
        return static_cast<qsizetype>(childElements_->size());
    }
    Logger::logWithLevel(Logger::Trace, "load children");
    auto read = element_->attributeElements(kChildren, kMaxChildren);
    if (!read) {
        // Children that cannot be read count as none, until forgotten.
        childElements_.emplace();
        return 0;
    }
    if (static_cast<qsizetype>(read->size()) > kMaxChildren) {
        read->resize(static_cast<std::size_t>(kMaxChildren));
    }
    childElements_ = std::move(*read);
    children_.assign(childElements_->size(), nullptr);
    return static_cast<qsizetype>(childElements_->size());
}

AXObject::Pointer AXObject::childAtIndex(qsizetype index) {
    if (index < 0 || index >= numberOfChildren()) {
        return nullptr;
    }
    const auto i = static_cast<std::size_t>(index);
    if (children_[i]) {
        return children_[i];
    }
    Logger::logWithLevel(Logger::Trace, "-load child #%@", static_cast<qlonglong>(index));
    children_[i] = objectWithElement((*childElements_)[i]);
    return children_[i];
}

void AXObject::forgetChildren() {
    childElements_.reset();
    children_.clear();
}

bool AXObject::updateChildren() {
    if (!childElements_) {
        return false;
    }
    auto fresh = element_->attributeElements(kChildren, std::numeric_limits<qsizetype>::max());
    if (!fresh) {
        return false;
    }
    bool changed = false;
    const std::size_t common = std::min(fresh->size(), children_.size());
    for (std::size_t i = 0; i < common; ++i) {
        const Pointer& old = children_[i];
        if (!old) {
            continue;
        }
        Pointer replacement = objectWithElement((*fresh)[i]);
        if (!old->stillExists() || !old->parent() || !replacement || !old->isEqual(*replacement)) {
            children_[i] = std::move(replacement);
            Logger::logWithLevel(Logger::Trace, "replaced child with %@",
                                 children_[i] ? children_[i]->description() : QString("nothing"));
            changed = true;
        }
    }
    if (fresh->size() != children_.size()) {
        children_.resize(fresh->size(), nullptr);
        changed = true;
    }
    childElements_ = std::move(*fresh);
    return changed;
}

bool AXObject::performAction(const QString& action) {
    return element_->performAction(action);
}

bool AXObject::isEqual(const AXObject& other) const {
    return element_ && other.element_ && element_->isEqualTo(*other.element_);
}

QString AXObject::description() const {
    return QStringLiteral("%1 \"%2\"").arg(role(), title());
}

std::optional<QString> AXObject::menuPathWithPrefixSeparatorSuffix(const QString& prefix,
                                                                   const QString& separator,
                                                                   const QString& suffix) const {
    if (role() != QLatin1String("AXMenuItem")) {
        return std::nullopt;
    }
    const QString own = title();
    QString part = own;
    const Pointer up = parent();
    Logger::logWithLevel(Logger::Trace, "next up: %@", up ? up->description() : QString("none"));
    if (up && up->role() == QLatin1String("AXMenu")) {
        const Pointer above = up->parent();
        Logger::logWithLevel(Logger::Trace, "next parent: %@",
                             above ? above->description() : QString("none"));
        if (above) {
            const QString aboveRole = above->role();
            if (aboveRole == QLatin1String("AXMenuBarItem")) {
                part = above->title() + separator + own;
                Logger::logWithLevel(Logger::Trace, " =top> %@", part);
            } else if (aboveRole == QLatin1String("AXMenuItem")) {
                const auto abovePath =
                    above->menuPathWithPrefixSeparatorSuffix(QString(), separator, QString());
                if (!abovePath) {
                    return std::nullopt;
                }
                part = *abovePath + separator + own;
                Logger::logWithLevel(Logger::Trace, " =sub> %@", part);
            } else {
                part = separator + own;
                Logger::logWithLevel(Logger::Trace, " =no> %@", part);
            }
        }
    }
    return prefix + part + suffix;
}

std::optional<QString> AXObject::menuPath() const {
    return menuPathWithPrefixSeparatorSuffix(QString(), QStringLiteral("::"), QString());
}

QString AXObject::normalizedTitleString(const QString& title) {
    QString text = title;
    text.replace(QStringLiteral("..."), QString(QChar(0x2026)));
    text.replace(QChar(0x00A0), u' ');
    for (const char16_t c : {u'\u201C', u'\u201D', u'\u201E'}) {
        text.replace(QChar(c), u'"');
    }
    for (const char16_t c : {u'\u2018', u'\u2019', u'\u201A'}) {
        text.replace(QChar(c), u'\'');
    }
    for (char16_t c = 0x2010; c <= 0x2015; ++c) {
        text.replace(QChar(c), u'-');
    }
    text.replace(QStringLiteral("  "), QStringLiteral(" "));
    text.replace(QStringLiteral("  "), QStringLiteral(" "));
    return StringExtensions::stringByTrimmingWhitespace(text);
}

std::int32_t AXObject::qualityOfTitleMatch(const QString& title, const QString& text) {
    const QString normalized = normalizedTitleString(title);
    if (normalized == text) {
        return 4;
    }
    if (normalized.compare(text, Qt::CaseInsensitive) == 0) {
        return 3;
    }
    if (withoutCaseAndDiacritics(normalized) == withoutCaseAndDiacritics(text)) {
        return 2;
    }
    if (matchesWildcard(normalized, text)) {
        return 1;
    }
    return 0;
}

std::int32_t AXObject::qualityOfMatchWith(const QString& text) const {
    return qualityOfTitleMatch(title(), text);
}

AXObject::Pointer AXObject::menuItemAtPath(const QString& requestedPath) {
    QString path = requestedPath;
    if (path.startsWith(QLatin1String("::"))) {
        path.remove(0, 2);
    }
    path = normalizedTitleString(path);
    Logger::logWithLevel(Logger::Trace, "menuItemAtPath(%@) for %@", path, description());
    std::optional<QString> head, rest;
    const qsizetype split = path.indexOf(QLatin1String("::"));
    if (split >= 0) {
        head = path.left(split);
        rest = path.mid(split + 2);
    }
    const QString ownRole = role();
    if (ownRole == QLatin1String("AXMenuBar")) {
        if (!head) {
            return nullptr;
        }
        for (qsizetype i = 0; i < numberOfChildren(); ++i) {
            const Pointer child = childAtIndex(i);
            Logger::logWithLevel(Logger::Trace, "menubaritem %@: %@", static_cast<qlonglong>(i),
                                 child ? child->description() : QString());
            if (child && child->title() == *head) {
                Logger::logWithLevel(Logger::Trace, "found root %@", child->description());
                return child->menuItemAtPath(*rest);
            }
        }
        return nullptr;
    }
    if (ownRole == QLatin1String("AXMenuBarItem")) {
        const Pointer menu = childAtIndex(0);
        if (!menu) {
            Logger::logWithLevel(Logger::Trace, "menu bar item \"%@\" without menu", title());
            return nullptr;
        }
        Logger::logWithLevel(Logger::Trace, "  recursive search for %@ in %@", path,
                             menu->description());
        return menu->menuItemAtPath(path);
    }
    if (ownRole == QLatin1String("AXMenu")) {
        const QString wanted = head.value_or(path);
        Pointer found;
        for (qsizetype i = 0; i < numberOfChildren(); ++i) {
            const Pointer child = childAtIndex(i);
            Logger::logWithLevel(Logger::Trace, "menu item %@: %@", static_cast<qlonglong>(i),
                                 child ? child->description() : QString());
            if (child && child->title() == wanted) {
                Logger::logWithLevel(Logger::Trace, "  found menu item");
                found = child;
                break;
            }
        }
        if (!found || !rest) {
            return found;
        }
        const Pointer submenu = found->childAtIndex(0);
        if (!submenu) {
            Logger::logWithLevel(Logger::Trace, "menu bar item \"%@\" without sub menu", title());
            return nullptr;
        }
        Logger::logWithLevel(Logger::Trace, "  recursive search for %@ in %@", *rest,
                             submenu->description());
        return submenu->menuItemAtPath(*rest);
    }
    Logger::logWithLevel(Logger::Trace, "last resort: looking for menu bar in %@", description());
    const Pointer menuBar = attributeNamed(QStringLiteral("AXMenuBar"));
    return menuBar ? menuBar->menuItemAtPath(path) : nullptr;
}
