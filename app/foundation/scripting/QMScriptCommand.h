#pragma once
// What a scripting command works on, in plain types. The scripting bridge
// (whatever hands the application commands from scripts) evaluates a
// command's receivers and fills its arguments with these; the command itself
// only reads them. Objects are shared, so a command keeps every object it was
// handed alive while it changes the model, even when a set drops a rule.
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <concepts>
#include <memory>
#include <variant>
#include <vector>

// An object a script can address: a rule, a set, the application.
class QMScriptable {
  public:
    virtual ~QMScriptable() = default;
    // How the object appears in log lines.
    virtual QString scriptDescription() const { return QStringLiteral("<object>"); }
};

using QMScriptObject = std::shared_ptr<QMScriptable>;

// A value handed to or by a command: nothing, a plain value (text, number,
// truth value), one object, or a list of values.
class QMScriptValue {
  public:
    using List = std::vector<QMScriptValue>;

    QMScriptValue() = default;
    QMScriptValue(QVariant plain) : value_(std::move(plain)) {}
    // A null object is nothing, so that callers test one thing.
    template <std::derived_from<QMScriptable> T>
    QMScriptValue(std::shared_ptr<T> object) {
        if (object) {
            value_ = QMScriptObject(std::move(object));
        }
    }
    QMScriptValue(List list) : value_(std::move(list)) {}

    bool isNothing() const { return std::holds_alternative<std::monostate>(value_); }
    // The plain value, or nullptr when this is no plain value.
    const QVariant* plain() const { return std::get_if<QVariant>(&value_); }
    // The object, or nullptr when this is no object.
    QMScriptObject object() const;
    // The list, or nullptr when this is no list.
    const List* list() const { return std::get_if<List>(&value_); }

    QString description() const;

  private:
    std::variant<std::monostate, QVariant, QMScriptObject, List> value_;
};

// An object that holds elements a script names by key ("ruleSetsForScript"
// of the application): what a specifier is evaluated in.
class QMScriptContainer {
  public:
    virtual ~QMScriptContainer() = default;
    // The element of the property "key" with that name; nothing when none.
    virtual QMScriptValue valueWithName(const QString& key, const QString& name) const = 0;
    // The element of the property "key" at that index; nothing when none.
    virtual QMScriptValue valueAtIndex(const QString& key, qsizetype index) const = 0;
};

// Names objects of one property of a container; evaluation answers them.
class QMScriptObjectSpecifier {
  public:
    QMScriptObjectSpecifier(std::shared_ptr<const QMScriptContainer> container, QString key)
        : container_(std::move(container)), key_(std::move(key)) {}
    virtual ~QMScriptObjectSpecifier() = default;

    const QString& key() const { return key_; }
    // The objects specified; nothing without a container or when none fits.
    QMScriptValue objectsByEvaluatingSpecifier() const;
    virtual QString description() const = 0;

  protected:
    virtual QMScriptValue evaluateIn(const QMScriptContainer& container) const = 0;

  private:
    std::shared_ptr<const QMScriptContainer> container_;
    QString key_;
};

// The element with a name ("set \"Work\"").
class QMScriptNameSpecifier final : public QMScriptObjectSpecifier {
  public:
    QMScriptNameSpecifier(std::shared_ptr<const QMScriptContainer> container, QString key,
                          QString name)
        : QMScriptObjectSpecifier(std::move(container), std::move(key)), name_(std::move(name)) {}
    const QString& name() const { return name_; }
    QString description() const override;

  protected:
    QMScriptValue evaluateIn(const QMScriptContainer& container) const override;

  private:
    QString name_;
};

// The element at an index ("set 2").
class QMScriptIndexSpecifier final : public QMScriptObjectSpecifier {
  public:
    QMScriptIndexSpecifier(std::shared_ptr<const QMScriptContainer> container, QString key,
                           qsizetype index)
        : QMScriptObjectSpecifier(std::move(container), std::move(key)), index_(index) {}
    qsizetype index() const { return index_; }
    QString description() const override;

  protected:
    QMScriptValue evaluateIn(const QMScriptContainer& container) const override;

  private:
    qsizetype index_ = 0;
};

// A place relative to an object: "to end of set \"Work\"".
enum class QMScriptInsertionPosition { After, Before, Beginning, End, Replace };

struct QMScriptPositionalSpecifier {
    QMScriptInsertionPosition position = QMScriptInsertionPosition::End;
    std::shared_ptr<const QMScriptObjectSpecifier> objectSpecifier;
};

// One argument of a command: a value, a place, or an object not yet evaluated.
using QMScriptArgument = std::variant<QMScriptValue, QMScriptPositionalSpecifier,
                                      std::shared_ptr<const QMScriptObjectSpecifier>>;
using QMScriptArguments = QMap<QString, QMScriptArgument>;

// A command from a script. The bridge fills it and calls
// performDefaultImplementation on the main thread.
class QMScriptCommand {
  public:
    virtual ~QMScriptCommand() = default;

    const QMScriptValue& directParameter() const { return directParameter_; }
    void setDirectParameter(QMScriptValue value) { directParameter_ = std::move(value); }
    // The objects the command is addressed to, already evaluated.
    const QMScriptValue& evaluatedReceivers() const { return evaluatedReceivers_; }
    void setEvaluatedReceivers(QMScriptValue value) { evaluatedReceivers_ = std::move(value); }
    const QMScriptArguments& arguments() const { return arguments_; }
    void setArguments(QMScriptArguments arguments) { arguments_ = std::move(arguments); }

    // Does the command's work; answers the command's result (often nothing).
    virtual QMScriptValue performDefaultImplementation() = 0;

  private:
    QMScriptValue directParameter_;
    QMScriptValue evaluatedReceivers_;
    QMScriptArguments arguments_;
};
