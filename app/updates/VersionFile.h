#pragma once
// The version file the update server publishes: a small XML file of the
// Portable Application Description kind. Only a few elements matter; the
// outcome of a read is stored in the settings, and every later decision
// (newer version, skip, beta, what to download) is derived from there.
#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

class LWDefaults;

namespace updates {

using VersionFileValues = QMap<QString, QString>;

namespace elements {
inline const QString programVersion = QStringLiteral("Program_Version");
inline const QString releaseYear = QStringLiteral("Program_Release_Year");
inline const QString releaseMonth = QStringLiteral("Program_Release_Month");
inline const QString releaseDay = QStringLiteral("Program_Release_Day");
inline const QString systemRequirements = QStringLiteral("Program_System_Requirements");
// The package to download (a plain file name), its SHA-256 in hex and the
// base64 Ed25519 signature over "file name\nversion\nSHA-256".
inline const QString packageFile = QStringLiteral("Program_Package_File");
inline const QString packageSHA256 = QStringLiteral("Program_Package_SHA256");
inline const QString packageSignature = QStringLiteral("Program_Package_Signature");
}  // namespace elements

// Reads the element texts: the last occurrence of an element wins, a parent
// keeps no text once a child starts, text after a closed child is not
// collected, and texts are trimmed. Nothing for a file that is not
// well-formed XML (or is empty): it counts as no answer at all.
std::optional<VersionFileValues> readVersionFile(const QByteArray& data);

// The first run of digits and dots of a requirement text ("Debian 12 or
// later" gives "12"); nothing when it holds no digit.
std::optional<QString> requiredSystemVersion(const QString& requirement);

// Stores what a read gave (nothing: the read failed) and the check time.
void storeVersionFileOutcome(LWDefaults& defaults, const std::optional<VersionFileValues>& values,
                             const QString& systemVersion, const QDateTime& now,
                             const QString& versionFileAddress);

// The stored check time form: "yyyy-MM-dd HH:mm:ss +0000" in UTC.
QString checkTimeText(const QDateTime& moment);

// A package name the version file may give: one plain file name.
bool isPlainPackageName(const QString& name);

}  // namespace updates
