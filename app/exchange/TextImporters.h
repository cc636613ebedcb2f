#pragma once
// Readers of the simple formats, each building one new set without touching
// the set list: tab-separated text (with its directives), the application's
// own CSV, ".auto" autocorrection lists and folders of pictures. They also
// hold the reading of case and whole-word words that the own set formats
// share. Placement in the set list (and the "-rep" refill) is the dispatch's.
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "exchange/ImportedSets.h"
#include "model/Abbreviation.h"

namespace exchange {

// Case words: "apply" → 2, "match" → 0, "ignore" → 1 (searched in that order,
// any capitalisation, inside longer text); anything else the default.
int caseModeFromString(const QString& text, int defaultValue);
int caseModeFromString(QStringView text, int defaultValue);
// Whole-word words: "part" → false; "whole" or "word" → true; exactly "0" or
// "1"; anything else the default.
bool wholeWordFromString(const QString& text, bool defaultValue);
bool wholeWordFromString(QStringView text, bool defaultValue);

// --- Tab-separated text --------------------------------------------------------------------
QList<AbbreviationPtr> rulesFromText(const QString& text);
ImportedSets importTextFile(const QString& path);

// --- The own CSV ---------------------------------------------------------------------------
// Reads records from a text whose line ends are already LF.
class CSVReader {
  public:
    CSVReader(QString text, QChar separator) : text_(std::move(text)), separator_(separator) {}
    // One field, or none at the end of the record or of the text.
    std::optional<QString> nextField();
    // The fields of the record at the position, or none at the end of the text.
    std::optional<QStringList> nextRecord();
    qsizetype position() const { return position_; }
    // A quoted field ran to the end of the text: its 1-based line, else 0.
    int unterminatedQuoteLine() const { return unterminatedLine_; }

  private:
    QString text_;  // shared, not copied
    QChar separator_;
    qsizetype position_ = 0;
    int unterminatedLine_ = 0;
};
// "," or ";": the one whose smallest field count over the lines after the
// first is larger (ties and one-line texts: ",").
QChar csvSeparator(const QString& text);

// Where a CSV file written by TextExpander is recognised and translated. The
// foreign formats fill it; while they have not, every CSV file is read in the
// application's own form.
struct TextExpanderCSVSeam {
    std::function<bool(const QString& expansion)> expansionContainsMarker;
    // Asks the user whether to translate the named file; true to translate.
    std::function<bool(const QString& fileName)> askToTranslate;
    std::function<QString(const QString& expansion)> translate;
    bool installed() const { return expansionContainsMarker && askToTranslate && translate; }
};
void setTextExpanderCSVSeam(TextExpanderCSVSeam seam);

// Rules from CSV text; a quoted field left open fails the whole text (the
// error names its line) instead of losing everything after it.
struct CSVRules {
    QList<AbbreviationPtr> rules;
    QString error;
};
CSVRules rulesFromCSV(const QString& text, const QString& fileName);
ImportedSets importCSVFile(const QString& path);

// --- ".auto" lists and picture folders ------------------------------------------------------
// None when the data holds no UTF-16 text.
std::optional<QList<AbbreviationPtr>> rulesFromAutoData(const QByteArray& data);
ImportedSets importAutoFile(const QString& path);
// The folder's own pictures (no subfolder), one rule each; never fails.
ImportedSets importPictureFolder(const QString& folder);

// The set name of an imported file: its name without the last extension.
QString setNameForImportPath(const QString& path);

}  // namespace exchange
