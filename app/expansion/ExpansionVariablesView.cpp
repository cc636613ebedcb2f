#include "expansion/ExpansionVariablesView.h"

#include <QJsonArray>

#include <optional>

#include "expansion/ExpansionContext.h"
#include "foundation/Logger.h"
#include "model/scripting/SetScripting.h"

namespace {

struct Cache {
    std::optional<QMap<QString, QString>> snapshot;
    QList<QMVariablePtr> list;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

// The user's own variables: what the context keeps between expansions.
QMap<QString, QString> userVariables() {
    QMap<QString, QString> result;
    const QMap<QString, QString>& all = ExpansionContext::variables();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (ExpansionContext::isStoredKey(it.key())) {
            result.insert(it.key(), it.value());
        }
    }
    return result;
}

// The text form of a value; never a null text (that would remove the entry).
QString textOf(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    }
    const QString text = value.toString();
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace

QMVariable::QMVariable(const QString& name, const QString& value) : name_(name), value_(value) {
    Logger::logWithLevel(Logger::Trace, "var initWithName: (%@ characters)", name.size());
}

QList<QMVariablePtr>& QMVariable::variableList() {
    Cache& c = cache();
    const QMap<QString, QString> current = userVariables();
    if (c.snapshot && *c.snapshot == current) {
        return c.list;
    }
    Logger::logWithLevel(Logger::Trace, "get variables -- update (%@)", current.size());
    c.snapshot = current;
    c.list.clear();
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        c.list.append(std::make_shared<QMVariable>(it.key(), it.value()));
    }
    return c.list;
}

QMVariablePtr QMVariable::variableNamed(const QString& name) {
    for (const QMVariablePtr& variable : variableList()) {
        if (variable->name() == name) {
            return variable;
        }
    }
    return nullptr;
}

void QMVariable::deleteVariableAtIndex(qsizetype index) {
    QList<QMVariablePtr>& list = variableList();
    if (index < 0 || index >= list.size()) {
        return;
    }
    ExpansionContext::removeContextObjectForKey(list.at(index)->name());
    ExpansionContext::saveExpansionContext();
    list.removeAt(index);
    cache().snapshot = userVariables();
}

QMVariablePtr QMVariable::variableWithNameValue(const QString& name, const QString& value) {
    return std::make_shared<QMVariable>(name, value);
}

void QMVariable::resetForTesting() {
    // Member by member: assigning a fresh Cache makes GCC's optimiser warn
    // about the empty optional it moves from.
    Cache& c = cache();
    c.snapshot.reset();
    c.list.clear();
}

void QMVariable::setValue(const QVariant& value) {
    const QString text = textOf(value);
    if (text == value_ && ExpansionContext::containsKey(name_)) {
        return;
    }
    value_ = text;
    ExpansionContext::setContextObjectForKey(text, name_);
    ExpansionContext::saveExpansionContext();
}

QString QMVariable::description() const {
    return QStringLiteral("%1 = \"%2\"").arg(name_, value_);
}

QMVariablePtr QMVariable::createWithScriptingProperties(const QVariantMap& properties) {
    Logger::logWithLevel(Logger::Trace, "setScriptingProperties: %@ keys", properties.size());
    const QString name = textOf(properties.value(QStringLiteral("name")));
    if (name.isEmpty() || variableNamed(name)) {
        return nullptr;
    }
    auto variable = std::make_shared<QMVariable>(name, textOf(properties.value(QStringLiteral("value"))));
    ExpansionContext::setContextObjectForKey(variable->value_, name);
    ExpansionContext::saveExpansionContext();
    Cache& c = cache();
    c.list.append(variable);
    c.snapshot = userVariables();
    return variable;
}

void QMVariable::registerScriptCommands() {
    SetScripting::registerCommand(QStringLiteral("listVariables"), [](const QJsonObject&) {
        QJsonArray variables;
        for (const QMVariablePtr& variable : variableList()) {
            variables.append(QJsonObject{{"name", variable->name()}, {"value", variable->value()}});
        }
        return SetScripting::success({{"variables", variables}});
    });
    SetScripting::registerCommand(QStringLiteral("setVariable"), [](const QJsonObject& request) {
        const QString name = request.value(QStringLiteral("name")).toString();
        if (name.isEmpty()) {
            return SetScripting::failure(QStringLiteral("a variable needs a name"));
        }
        const QVariant value = request.value(QStringLiteral("value")).toVariant();
        if (const QMVariablePtr existing = variableNamed(name)) {
            existing->setValue(value);
        } else {
            createWithScriptingProperties({{"name", name}, {"value", value}});
        }
        return SetScripting::success();
    });
    SetScripting::registerCommand(QStringLiteral("deleteVariable"), [](const QJsonObject& request) {
        const QString name = request.value(QStringLiteral("name")).toString();
        const QList<QMVariablePtr>& list = variableList();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i)->name() == name) {
                deleteVariableAtIndex(i);
                return SetScripting::success();
            }
        }
        return SetScripting::failure(QStringLiteral("there is no variable of that name"));
    });
}
