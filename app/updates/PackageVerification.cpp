#include "updates/PackageVerification.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace updates {

std::optional<QString> sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    while (true) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), buffer.constData(), size_t(n)) != 1) {
            return std::nullopt;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QByteArray signedPackageText(const QString& fileName, const QString& version,
                             const QString& sha256Hex) {
    return (fileName + QLatin1Char('\n') + version + QLatin1Char('\n') + sha256Hex.toLower())
        .toUtf8();
}

bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature) {
    if (publicKey.size() != 32 || signature.size() != 64) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    size_t(publicKey.size())),
        EVP_PKEY_free);
    if (!key) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

QString verifyPackage(const QString& path, const PackageExpectation& expected) {
    const auto digest = sha256OfFile(path);
    if (!digest) {
        return QStringLiteral("the file cannot be read");
    }
    if (expected.sha256Hex.isEmpty() || digest->compare(expected.sha256Hex, Qt::CaseInsensitive) != 0) {
        return QStringLiteral("SHA-256 does not match");
    }
    const QByteArray key = QByteArray::fromBase64(expected.publicKeyBase64.toLatin1());
    const QByteArray signature = QByteArray::fromBase64(expected.signatureBase64.toLatin1());
    if (!verifyEd25519(key, signedPackageText(expected.fileName, expected.version, *digest),
                       signature)) {
        return QStringLiteral("signature does not hold");
    }
    return {};
}

}  // namespace updates
