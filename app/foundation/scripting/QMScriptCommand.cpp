#include "foundation/scripting/QMScriptCommand.h"

#include <QStringList>

#include "foundation/LWFormat.h"

QMScriptObject QMScriptValue::object() const {
    const QMScriptObject* object = std::get_if<QMScriptObject>(&value_);
    return object != nullptr ? *object : nullptr;
}

QString QMScriptValue::description() const {
    if (const QVariant* value = plain()) {
        return LWFormat::describe(*value);
    }
    if (const QMScriptObject object = this->object()) {
        return object->scriptDescription();
    }
    if (const List* values = list()) {
        QStringList parts;
        for (const QMScriptValue& value : *values) {
            parts.append(value.description());
        }
        return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    return QStringLiteral("(null)");
}

QMScriptValue QMScriptObjectSpecifier::objectsByEvaluatingSpecifier() const {
    if (!container_) {
        return {};
    }
    return evaluateIn(*container_);
}

QString QMScriptNameSpecifier::description() const {
    return QStringLiteral("%1 named \"%2\"").arg(key(), name_);
}

QMScriptValue QMScriptNameSpecifier::evaluateIn(const QMScriptContainer& container) const {
    return container.valueWithName(key(), name_);
}

QString QMScriptIndexSpecifier::description() const {
    return QStringLiteral("%1 at index %2").arg(key()).arg(index_);
}

QMScriptValue QMScriptIndexSpecifier::evaluateIn(const QMScriptContainer& container) const {
    return container.valueAtIndex(key(), index_);
}
