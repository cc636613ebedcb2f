#include "windows/editor/sheets/StatisticsSheet.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include <cmath>

#include "foundation/Logger.h"
#include "windows/statistics/StatisticsWindow.h"

namespace editor::sheets {

int statisticsSheetHeight(int windowHeight) {
    if (windowHeight <= 0) {
        return 0;
    }
    const int height = int(std::lround(0.9 * windowHeight));
    return height >= 900 ? 900 : height;
}

bool setUpColumnsForStatisticsMode(QHeaderView& header, bool statisticsMode, int optionsSymbol,
                                   int lastUsed, int useCount) {
    auto hide = [&header](int column, bool hidden) {
        if (column >= 0) {
            header.setSectionHidden(column, hidden);
        }
    };
    hide(optionsSymbol, statisticsMode);
    hide(lastUsed, !statisticsMode);
    hide(useCount, !statisticsMode);
    if (!statisticsMode || lastUsed < 0 || useCount < 0) {
        return false;
    }
    const int countAt = header.visualIndex(useCount);
    const int lastUsedAt = header.visualIndex(lastUsed);
    if (countAt >= 0 && countAt < lastUsedAt) {
        Logger::logWithLevel(Logger::Debug,
                             "last used and count columns in incorrect order; swap columns");
        header.moveSection(lastUsedAt, countAt);
        return true;
    }
    return false;
}

StatisticsSheet::StatisticsSheet(int windowHeight, ViewMaker maker, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Statistics"));
    const int height = statisticsSheetHeight(windowHeight);
    setMinimumSize(780, 400);
    setMaximumSize(780, 900);
    resize(780, qMax(400, height));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (maker) {
        if (QWidget* view = maker([this] { accept(); }, this)) {
            layout->addWidget(view);
        }
    }
}

StatisticsSheet::ViewMaker StatisticsSheet::statisticsWindowView() {
    return [](std::function<void()> done, QWidget* parent) {
        return statistics::StatisticsInterface::viewWithCompletionHandler(std::move(done), parent);
    };
}

}  // namespace editor::sheets
