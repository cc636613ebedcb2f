#include "windows/editor/ListWindowRules.h"

namespace editor {

QRectF sheetPosition(const SheetPlacementInput& input) {
    if (!input.aboveExpansionField) {
        return input.proposed;
    }
    double extra = 0;
    if (!input.screenAvailable.isEmpty()) {
        extra = (input.windowFrame.top() - input.screenAvailable.top()) +
                (input.screenAvailable.bottom() - input.windowFrame.bottom());
    }
    const double wanted = input.maximumHeight - 15;
    const double windowHeight = input.windowFrame.height();
    // A sheet whose top is at y fits when the space below y, with the
    // screen's spare room, holds it.
    auto fits = [&](double y) { return wanted <= extra + (windowHeight - y); };
    double y = input.proposed.top();
    const double y1 = input.expansionArea.top() - 3;
    const double y2 = input.lowerDetailPane.top();
    const double y3 = input.setsTable.bottom();
    if (fits(y1)) {
        y = y1;
    } else if (fits(y2)) {
        y = y2;
    } else if (fits(y3)) {
        y = y3;
    }
    return QRectF(input.proposed.left(), y, input.proposed.width(), 0);
}

QString TypeSelectBuffer::add(const QString& typed, double time) {
    if (time - lastTime_ > 1.0) {
        prefix_.clear();
    }
    prefix_ += typed;
    lastTime_ = time;
    return prefix_;
}

namespace {

QString folded(const QString& text) {
    QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing) {
            result += c.toCaseFolded();
        }
    }
    return result;
}

}  // namespace

int indexOfNameWithPrefix(const QStringList& names, const QString& prefix) {
    const QString wanted = folded(prefix);
    if (wanted.isEmpty()) {
        return -1;
    }
    for (int i = 0; i < names.size(); ++i) {
        if (folded(names[i]).startsWith(wanted)) {
            return i;
        }
    }
    return -1;
}

}  // namespace editor
