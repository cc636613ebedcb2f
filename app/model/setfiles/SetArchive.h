#pragma once
// The keyed-archive records of a set ("AbbreviationSet") and of its rules
// ("Abbreviation"), as the set files carry them. Pictures travel as PNG data.
#include <QString>
#include <QVariant>

#include "model/AbbreviationSet.h"
#include "model/setfiles/KeyedArchive.h"

namespace SetArchive {

extern const QString setClassName;   // "AbbreviationSet"
extern const QString ruleClassName;  // "Abbreviation"

// The limits for archives of sets, with the two classes allowed.
KeyedArchive::Limits setArchiveLimits();

QVariant encodeRule(const Abbreviation& rule);
// bundlePath: the folder of a legacy bundle whose data files rules may name
// (empty: none is read). Data files are only looked up inside that folder.
AbbreviationPtr decodeRule(const ArchivedObject& object, const QString& bundlePath);

// The set's record with the given options in place of its own.
QVariant encodeSet(AbbreviationSet& set, const QVariantMap& options);
// A new set; null with the reason in error when the record is unusable.
AbbreviationSetPtr decodeSet(const QVariant& value, const QString& bundlePath, QString* error);

// A time stamp as the archives write it in text: "yyyy-MM-dd HH:mm:ss +0000".
QString defaultFormatText(const QDateTime& date);
QDateTime dateWithDefaultFormat(const QString& text);

}  // namespace SetArchive
