#pragma once
// A set's rules as text, CSV and qset files, and the lines each rule
// contributes to them (and to the pasteboard). Text exports start with a
// three-line header naming the escapes chosen for tab, return and newline;
// CSV lines end in CR LF; qset files are written by the core.
#include <QByteArray>
#include <QString>

class Abbreviation;
class AbbreviationSet;

namespace SetExports {

// "match", "ignore" or "apply"; "whole" or "part".
QString caseWord(const Abbreviation& rule);
QString wholeWordWord(const Abbreviation& rule);

QString textExportString(const Abbreviation& rule, const QString& tab, const QString& cr,
                         const QString& nl, bool withOptions);
QString quotedForCSV(const QString& text);
QString csvExportString(const Abbreviation& rule, bool withOptions);
QString pasteboardLine(const Abbreviation& rule);

// The whole files (UTF-8).
QByteArray textExport(const AbbreviationSet& set, bool withOptions);
QByteArray csvExport(const AbbreviationSet& set, bool withOptions);

bool exportText(const AbbreviationSet& set, const QString& path, bool withOptions);
bool exportCSV(const AbbreviationSet& set, const QString& path, bool withOptions);
// Writes a pending save first, so that the core holds what the user sees.
bool exportQset(AbbreviationSet& set, const QString& path, qint64 checkIntervalSeconds);
// By the path's ending: ".txt"/".tab", ".csv", ".qset". The set file forms
// (".qmset", ".qmimport", ".qmpubset") are written by the set files; here
// they answer false, as every other ending does.
bool exportByFileName(AbbreviationSet& set, const QString& path, bool withOptions,
                      qint64 checkIntervalSeconds);

}  // namespace SetExports
