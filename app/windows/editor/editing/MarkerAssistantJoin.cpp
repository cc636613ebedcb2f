#include "windows/editor/editing/MarkerAssistantJoin.h"

#include <QMainWindow>
#include <QScreen>
#include <QSplitter>
#include <QTableView>

#include "windows/assistants/MarkerAssistant.h"
#include "windows/editor/ExpansionTextView.h"
#include "windows/editor/ListController.h"
#include "windows/editor/ListWindowRules.h"
#include "windows/editor/editing/ExpansionEditing.h"

namespace editor::editing {

namespace {

QRectF rectInWindow(const QWidget* widget, const QWidget* window) {
    if (widget == nullptr || window == nullptr || !widget->isVisible()) {
        return {};
    }
    return QRectF(widget->mapTo(window, QPoint(0, 0)), QSizeF(widget->size()));
}

}  // namespace

QRectF assistantSheetRect(ListController& controller, double width, double wantedHeight) {
    QMainWindow* window = controller.window();
    SheetPlacementInput input;
    input.aboveExpansionField = true;
    input.proposed = QRectF((window->width() - width) / 2, 0, width, wantedHeight);
    if (QScreen* screen = window->screen()) {
        input.screenAvailable = screen->availableGeometry();
    }
    input.windowFrame = window->frameGeometry();
    input.maximumHeight = wantedHeight;
    QWidget* expansion = controller.expField() ? controller.expField()->parentWidget() : nullptr;
    input.expansionArea = rectInWindow(expansion, window);
    if (QSplitter* split = controller.detailSplitView(); split && split->count() > 1) {
        input.lowerDetailPane = rectInWindow(split->widget(1), window);
    }
    input.setsTable = rectInWindow(controller.tables().setTableView(), window);
    const QRectF top = sheetPosition(input);
    return QRectF(top.left(), top.top(), width, wantedHeight);
}

void connectMarkerAssistants(ListController& controller, ExpansionEditing& expansion) {
    using assistants::MarkerAssistant;
    expansion.setMarkerInfo([](const QString& marker) { return MarkerAssistant::markerInfoForString(marker); });
    expansion.setAssistantOpener([&expansion](const QString& marker, MarkerRange range) {
        MarkerAssistant* assistant = MarkerAssistant::openAssistantForMarker(marker);
        if (assistant == nullptr) {
            return false;
        }
        assistant->setMarkerRange({range.location, range.length});
        return true;
    });
    assistants::AssistantHost host;
    host.window = controller.window();
    host.place = [&controller](QDialog& sheet, int wantedHeight) {
        QMainWindow* window = controller.window();
        if (window == nullptr) {
            return;
        }
        const QRectF rect = assistantSheetRect(controller, sheet.width(), wantedHeight);
        sheet.move(window->mapToGlobal(rect.topLeft().toPoint()));
    };
    host.replaceMarkerAtRange = [&expansion](assistants::MarkerTarget range, const QString& result) {
        expansion.replaceMarkerAtRange({range.location, range.length}, result);
    };
    MarkerAssistant::setHost(std::move(host));
}

void disconnectMarkerAssistants() {
    using assistants::MarkerAssistant;
    if (MarkerAssistant* open = MarkerAssistant::currentAssistant()) {
        open->cancelAssistant();
    }
    MarkerAssistant::setHost({});
}

}  // namespace editor::editing
