#pragma once
// What the rule model asks of the set editor's controller after it changed
// sets by itself (a script moved rules): the editor owns the selection, the
// overlap updates, the saving of each set and its tables, so the model tells
// it instead of doing that half itself. The editor's controller installs
// itself once at start-up; until then controller() is nullptr and whoever
// needs it must leave the sets unchanged, since nothing would save them.
#include <QList>

class AbbreviationSet;

class SetEditorUpdates {
  public:
    virtual ~SetEditorUpdates() = default;

    // Deselects every rule row; for each set recomputes its overlaps and
    // saves it with the reason "updateAfterSetModifications"; then reloads
    // the set list and the rule table.
    virtual void updateAfterSetModifications(const QList<AbbreviationSet*>& sets) = 0;

    // The set editor's controller; nullptr until it has started.
    static SetEditorUpdates* controller();
    // Installs the controller (nullptr removes it). The controller must
    // outlive its installation.
    static void setController(SetEditorUpdates* controller);
};
