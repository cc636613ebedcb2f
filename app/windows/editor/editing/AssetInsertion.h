#pragma once
// What choosing an asset from the marker menu does: Alt opens the file (a
// file that would run something is revealed in its folder instead), Ctrl
// reveals it; a "$" snippet is inserted by its content (formatted into a
// formatted rule); any other file as an include marker, its script
// parameters selected inside it.
#include <QString>
#include <optional>

#include "foundation/text/AttributedString.h"
#include "windows/editor/editing/MarkerRanges.h"

namespace editor::editing {

struct FileInsertion {
    enum class Action { Nothing, Open, Reveal, InsertText, InsertFormatted, InsertMarker };
    Action action = Action::Nothing;
    QString path;                 // Open, Reveal: the file
    QString text;                 // InsertText, InsertMarker
    AttributedString formatted;   // InsertFormatted
    MarkerRange selection;        // InsertMarker: relative to the insertion point
    bool formattedInPlain = false;  // a formatted file's marker in a plain rule
};

// fullPath empty: the item no longer resolves (nothing happens).
FileInsertion fileInsertion(const QString& relativePath, const QString& fullPath, bool altHeld,
                            bool ctrlHeld, bool formattedRule);

}  // namespace editor::editing
