#pragma once
// The settings the update check reads and writes, and the built-in values of
// the ones that configure where updates come from.
#include <QString>

namespace updates {

namespace keys {
inline const QString updateInterval = QStringLiteral("updateInterval");
inline const QString lastUpdateCheck = QStringLiteral("lastUpdateCheck");
inline const QString lastCurrentVersion = QStringLiteral("lastCurrentVersion");
inline const QString lastReleaseDate = QStringLiteral("lastReleaseDate");
inline const QString lastPackageName = QStringLiteral("lastPackageName");
inline const QString lastPackageSHA256 = QStringLiteral("lastPackageSHA256");
inline const QString lastPackageSignature = QStringLiteral("lastPackageSignature");
inline const QString lastMaintenance = QStringLiteral("lastMaintenance");
inline const QString monce = QStringLiteral("monce");
inline const QString versionToSkip = QStringLiteral("versionToSkip");
inline const QString monthlyMinute = QStringLiteral("monthlyMinute");
inline const QString checkForBetaVersions = QStringLiteral("checkForBetaVersions");
inline const QString checkForUpdatesInFullScreenMode =
    QStringLiteral("checkForUpdatesInFullScreenMode");
inline const QString shareInfoWithDevelopers = QStringLiteral("shareInfoWithDevelopers");
inline const QString updateServerHost = QStringLiteral("updateServerHost");
inline const QString updatePublicKey = QStringLiteral("updatePublicKey");
// A PEM file of certificate authorities trusted for the update host besides
// the system's (a mirror inside a company network, a test server).
inline const QString updateServerCertificates = QStringLiteral("updateServerCertificates");
inline const QString updateMaxTextBytes = QStringLiteral("updateMaxTextBytes");
inline const QString updateMaxPackageBytes = QStringLiteral("updateMaxPackageBytes");
// The schedule's waits in seconds, for a test server or a machine that is
// never left alone for two minutes: the first check after launch, the
// idleness a scheduled check waits for, and the tidying of old update
// folders after start. Absent (or not a number of seconds): the built-in
// waits below; longer than a year: a year.
inline const QString updateDelayAfterLaunch = QStringLiteral("updateDelayAfterLaunch");
inline const QString updateIdleBeforeCheck = QStringLiteral("updateIdleBeforeCheck");
inline const QString updateFolderTidyDelay = QStringLiteral("updateFolderTidyDelay");
inline const QString quickSearchCount = QStringLiteral("quickSearchCount");
inline const QString disableFocusedProcess = QStringLiteral("disableFocusedProcess");
inline const QString expansionCount = QStringLiteral("Expansion Count");
inline const QString correctionCount = QStringLiteral("Correction Count");
inline const QString expansionInput = QStringLiteral("Expansion Input");
inline const QString expansionOutput = QStringLiteral("Expansion Output");
inline const QString correctionOutput = QStringLiteral("Correction Output");
}  // namespace keys

// The schedule a fresh installation starts with: weekly.
inline constexpr int kDefaultUpdateInterval = 2;

inline const QString kDefaultUpdateHost = QStringLiteral("updates.quillmate.org");
// The raw Ed25519 public key (base64) whose private half signs our packages.
inline const QString kBuiltInPublicKey =
    QStringLiteral("nPtyaGYeX18HbVQMRIWgqFPGrcEIru+us5msGTjGmg0=");

// The built-in waits, in seconds.
inline constexpr double kDefaultDelayAfterLaunch = 10;
inline constexpr double kDefaultIdleBeforeCheck = 120;
inline constexpr double kLongestSettingWait = 365.0 * 24 * 3600;

// Caps on what the update server may send.
inline constexpr qint64 kDefaultMaxTextBytes = 256 * 1024;
inline constexpr qint64 kDefaultMaxPackageBytes = 512LL * 1024 * 1024;

}  // namespace updates
