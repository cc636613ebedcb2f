#pragma once
// A throwaway self-signed certificate for 127.0.0.1 and its key, made at run
// time for the tests' loopback HTTPS servers: only a client told to trust it
// accepts such a server.
#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <utility>

namespace app_test {

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    // Made once per test program.
    static const TestCertificate& shared() {
        static const TestCertificate made = make();
        return made;
    }

    static TestCertificate make() {
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        X509* x509 = X509_new();
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(x509, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                         std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            X509_add_ext(x509, extension, -1);
            X509_EXTENSION_free(extension);
        }
        X509_sign(x509, pkey, EVP_sha256());
        BIO* certificateOut = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(certificateOut, x509);
        BIO* keyOut = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(keyOut, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        const auto read = [](BIO* bio) {
            char* data = nullptr;
            const long length = BIO_get_mem_data(bio, &data);
            return QByteArray(data, int(length));
        };
        TestCertificate made{QSslCertificate(read(certificateOut), QSsl::Pem),
                             QSslKey(read(keyOut), QSsl::Ec, QSsl::Pem)};
        BIO_free(certificateOut);
        BIO_free(keyOut);
        X509_free(x509);
        EVP_PKEY_free(pkey);
        return made;
    }

    // What a loopback server presents.
    QSslConfiguration serverConfiguration() const {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        return configuration;
    }
    // What the client side trusts: this certificate only.
    QSslConfiguration clientConfiguration() const {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({certificate});
        return configuration;
    }
};

}  // namespace app_test
