#pragma once
// The user variables of the expansion context as objects, for scripts: a
// QMVariable is a view of one entry; setting its value writes through to the
// context and saves it. The list is a cache rebuilt whenever the context's
// variables changed since the last look, so objects handed out earlier may
// be stale. Main thread only.
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class QMVariable;
using QMVariablePtr = std::shared_ptr<QMVariable>;

class QMVariable {
  public:
    QMVariable(const QString& name, const QString& value);

    // The variables, rebuilt when the context's variables changed.
    static QList<QMVariablePtr>& variableList();
    static QMVariablePtr variableNamed(const QString& name);
    // Removes the variable from the context and the list; an index beyond
    // the list does nothing.
    static void deleteVariableAtIndex(qsizetype index);
    static QMVariablePtr variableWithNameValue(const QString& name, const QString& value);
    // Forgets the cached list (tests).
    static void resetForTesting();

    const QString& name() const { return name_; }
    // Renames this object only, not the context entry.
    void setName(const QString& name) { name_ = name; }
    QString uniqueID() const { return name_; }
    const QString& value() const { return value_; }
    // Stores the value's text (a number as its decimal text) and writes it
    // into the context, which is then saved; the same text changes nothing.
    void setValue(const QVariant& value);
    const QUuid& uuid() const { return uuid_; }
    void setUuid(const QUuid& uuid) { uuid_ = uuid; }
    QString description() const;

    // Creation by a script with "name" and "value": the new variable, written
    // into the context and listed; a missing name or one that exists does
    // nothing (nullptr); a missing value is the empty text.
    static QMVariablePtr createWithScriptingProperties(const QVariantMap& properties);

    // The script commands "listVariables", "setVariable" {name, value} and
    // "deleteVariable" {name} of the local socket.
    static void registerScriptCommands();

  private:
    QString name_;
    QString value_;
    QUuid uuid_;
};
