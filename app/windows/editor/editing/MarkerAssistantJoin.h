#pragma once
// The set editor's side of the marker assistants: the expansion editor's
// info line names the marker at the caret, a double-click on a marker's brace
// (or its edit button, or a marker menu entry that needs parameters) opens
// the marker's assistant as a sheet just above the expansion editor, and the
// assistant's result replaces the marker.
#include <QRectF>

namespace editor {
class ListController;
}

namespace editor::editing {

class ExpansionEditing;

void connectMarkerAssistants(ListController& controller, ExpansionEditing& expansion);
// Before the editor goes: an assistant still open is cancelled and the
// assistants forget the editor.
void disconnectMarkerAssistants();

// Where a sheet `size` high and wide opens over the window, in the window's
// coordinates: centred at the top, then moved above the expansion editor as
// far as it fits.
QRectF assistantSheetRect(ListController& controller, double width, double wantedHeight);

}  // namespace editor::editing
