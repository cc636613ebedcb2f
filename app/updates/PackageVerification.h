#pragma once
// Checks a downloaded package before anyone may open it: its SHA-256 must be
// the one the version file gives, and the Ed25519 signature must hold for
// "file name\nversion\nSHA-256" under the project's public key.
#include <QByteArray>
#include <QString>

#include <optional>

namespace updates {

struct PackageExpectation {
    QString fileName;
    QString version;
    QString sha256Hex;        // lower or upper case hex
    QString signatureBase64;  // 64 bytes
    QString publicKeyBase64;  // the raw 32-byte key
};

// The SHA-256 of the file in lower-case hex; nothing when it cannot be read.
std::optional<QString> sha256OfFile(const QString& path);

// The text the signature covers.
QByteArray signedPackageText(const QString& fileName, const QString& version,
                             const QString& sha256Hex);

// Whether the signature over the message holds for the raw public key.
bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature);

// Empty when the file is the package expected; otherwise why not.
QString verifyPackage(const QString& path, const PackageExpectation& expected);

}  // namespace updates
