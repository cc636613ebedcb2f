#pragma once
// How often each abbreviation of a set was expanded and when last: one XML
// property list per set in the folder "Expansion Counts" of the data folder,
// written 3 s after the last recorded expansion. Values are texts
// "<count>;<local date and time>"; three special keys (beginning with U+25A0)
// keep the first date, the set's name and the ID a file was converted from.
//
// File names come from the set's unique ID, which may come from foreign
// files and peers: after the letter shift of older versions every unit
// outside [A-Za-z0-9._-] becomes "_", and "", "." and ".." are refused, so no
// file is ever written outside the counts folder.
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>

class AbbreviationSet;

class SetExpansionCounts {
  public:
    static const QString firstDateKey;      // "■_EXP_COUNT_FIRSTDATE"
    static const QString setNameKey;        // "■_EXP_COUNT_SETNAME"
    static const QString convertedFromKey;  // "■_EXP_CONVERTED_FROM"
    static constexpr std::int64_t writeDelayMs = 3000;

    // The counts of a set, loaded on first use and kept while the set lives.
    static SetExpansionCounts& forSet(AbbreviationSet& set);
    // The set goes away: its counts are dropped (a pending write was flushed before).
    static void forgetSet(const AbbreviationSet& set);
    // Writes every pending count file now (before a reload drops the sets).
    static void flushAllWrites();
    static void cancelAllWrites();
    // The folder of the count files (default: "Expansion Counts" in the data folder).
    static QString countsFolder();
    static void setCountsFolder(const QString& folder);
    // The zone of the written dates (default: the system's).
    static void setTimeZone(const QTimeZone& zone);

    // The file name for a unique ID; nothing when no safe name can be made.
    static std::optional<QString> encryptedID(const QString& uniqueID);
    std::optional<QString> expansionCountFilePath();

    const QMap<QString, QString>& expansionCountDict();
    void recordExpansionOfAbbreviation(const QString& abbreviation);
    // Writes the whole dictionary now; false when it could not be written
    // (the counts stay in memory and go out with the next write).
    bool writeExpansionCounts();
    std::uint64_t expansionCountOfAbbreviation(const QString& abbreviation);
    std::optional<QDateTime> lastExpansionOfAbbreviation(const QString& abbreviation);
    std::uint64_t totalExpansionCount();
    std::optional<QDateTime> firstExpansionDate();
    bool writePending() const { return writeTimer_ != 0; }

    // The date text of the files and its reading.
    static QString dateText(const QDateTime& when);
    static std::optional<QDateTime> dateFromText(const QString& text);
    // The leading decimal number of a value (0 when there is none), saturated.
    static std::uint64_t leadingCount(const QString& value);

  private:
    explicit SetExpansionCounts(AbbreviationSet& set) : set_(set) {}
    void load();

    AbbreviationSet& set_;
    std::optional<QMap<QString, QString>> dict_;
    std::uint64_t writeTimer_ = 0;
};
