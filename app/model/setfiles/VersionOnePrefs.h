#pragma once
// The property-list form in which the first version of the application kept
// its one set: an array of rule dictionaries under the settings key
// "Abbreviations". Read when a first start finds that set and no other; the
// writer exists so that the form can be produced (and checked) as it was.
//
// A rule's dictionary: "Abbreviation" (text), "Case" ("match", "ignore" or
// "apply"), one content key ("Expansion" text, "Formatted" RTF data or
// "Picture" image data), the flags "WholeWord", "ChainPrev", "ChainNext" and
// "StrikeThrough" (present only when on, read by presence) and "Language"
// (a stored date language). Pictures are PNG data here (the first version's
// own image archive has no reader on this platform).
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "model/AbbreviationSet.h"

class LWDefaults;

namespace VersionOnePrefs {

// The settings key of the first version's set.
extern const QString settingsKey;  // "Abbreviations"

QVariantMap asPrefsObject(const Abbreviation& rule);
// A new rule: rank 0, marked for saving and for deriving its options, a new
// UUID and this host's; its content is stored.
AbbreviationPtr abbreviationWithPrefsObject(const QVariantMap& prefs);

// The rules' dictionaries in list order.
QVariantList asPrefsObject(const AbbreviationSet& set);
// A new set of rank 1 with one rule per dictionary; null when the value is
// no array. Elements that are no dictionary are skipped.
AbbreviationSetPtr setWithPrefsObject(const QVariant& prefs);

// The set the first version left in the settings, or null.
AbbreviationSetPtr firstVersionSet(LWDefaults& defaults);

}  // namespace VersionOnePrefs
