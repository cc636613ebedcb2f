#pragma once
// The share card: the user's figures painted into a 2080 × 1600 picture
// (520 × 400 at a device pixel ratio of 4) with transparent rounded corners,
// copied to the clipboard or saved as a PNG file the user chooses.
#include <QImage>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <functional>

#include "windows/statistics/StatisticsFigures.h"

class QWidget;

namespace statistics {

inline constexpr double shareCardWidth = 520;
inline constexpr double shareCardHeight = 400;
inline constexpr double shareCardScale = 4;
inline constexpr double shareCardCornerRadius = 20;

QImage renderShareCard(const QuillmateStats& stats);
// Where the split bar lies on the card, in card points.
QRectF shareCardSplitBarRect();

// "MyQuillmateStats.png" on the desktop, else in the home folder.
QString proposedShareCardPath();

struct ShareCardWriteResult {
    bool ok = false;
    QString error;  // why the file could not be written
};
// Writes the PNG through a temporary file that replaces the target only when
// everything was written.
ShareCardWriteResult writeShareCard(const QImage& image, const QString& path);

// What saving asks of the desktop; tests give their own.
struct ShareCardServices {
    // The chosen path, empty when the user cancelled. The file dialog asks
    // before an existing file is replaced.
    std::function<QString(QWidget* parent, const QString& proposedPath)> chooseSavePath;
    std::function<void(const QUrl& file)> openFile;
    std::function<void(QWidget* parent, const QString& message)> reportFailure;
    static ShareCardServices defaults();
};

// Renders the card, asks where to save it, writes it, and opens the file
// only when it was written; a failure is reported. True when saved.
bool saveShareCard(QWidget* parent, const QuillmateStats& stats, const ShareCardServices& services);
// Puts the rendered card on the clipboard.
void copyShareCard(const QuillmateStats& stats);

}  // namespace statistics
