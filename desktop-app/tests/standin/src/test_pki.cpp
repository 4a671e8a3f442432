// Throwaway certificates for the stand-in, made with OpenSSL at test time.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include <quorvanta/test_support/https_standin.hpp>

namespace quorvanta::test_support {

namespace {

// Creates a throwaway two-level PKI: a self-signed CA and a server certificate it signs, each with
// a new P-256 key. make_certificate fills the fields both share, add_extension adds v3 extensions
// with issuer and subject set so key identifiers can be derived, and to_pem serializes each object
// through a memory BIO. generate_test_pki gives the CA certificate, server certificate and server
// private key as PEM text, or an error message.
template <auto Release>
struct OpenSslRelease {
    template <typename T>
    void operator()(T* handle) const noexcept {
        Release(handle);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslRelease<EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, OpenSslRelease<X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslRelease<BIO_free_all>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslRelease<X509_EXTENSION_free>>;

// Setting issuer and subject lets "hash" derive the subject key identifier from the subject's
// public key and "keyid" take the issuer's; with no config database, values are taken as literal
// text.
bool add_extension(X509* subject, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, subject, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    return extension && X509_add_ext(subject, extension.get(), -1) == 1;
}

CertificatePtr make_certificate(EVP_PKEY* subject_key, const std::string& common_name,
                                long serial) {
    CertificatePtr certificate(X509_new());
    if (!certificate) {
        return nullptr;
    }
    // Version numbers count from zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from an hour ago to seven days ahead, so a client clock a little behind still accepts
    // it. The issuer is set by the caller before signing.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
    X509_set_pubkey(certificate.get(), subject_key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    return certificate;
}

// Any failure gives an empty string, which the caller treats as an error; the bytes are copied out
// before the BIO is freed.
std::string to_pem(const auto& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        return {};
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

base::Result<TestPki, std::string> generate_test_pki(const std::vector<std::string>& host_names) {
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) {
        return base::Unexpected(std::string("cannot make the test keys"));
    }

    CertificatePtr ca = make_certificate(ca_key.get(), "Quorvanta test CA", 1);
    if (!ca) {
        return base::Unexpected(std::string("cannot make the test CA"));
    }
    // Self-issued: the issuer name equals the subject name.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    // Extensions are added before signing, since the signature covers them.
    bool ok = add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") &&
              add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
              add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
              X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0;

    const std::string common_name = host_names.empty() ? "127.0.0.1" : host_names.front();
    CertificatePtr server = make_certificate(server_key.get(), common_name, 2);
    std::string names = "IP:127.0.0.1";
    for (const auto& host : host_names) {
        names += ",DNS:" + host;
    }
    ok = ok && server && X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1 &&
         add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") &&
         add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
         add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid") &&
         add_extension(server.get(), ca.get(), NID_subject_alt_name, names) &&
         X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0;
    if (!ok) {
        return base::Unexpected(std::string("cannot sign the test certificates"));
    }

    TestPki pki;
    pki.ca_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
    pki.server_certificate_pem =
        to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
    // The key is written unencrypted, with no cipher or passphrase.
    pki.server_key_pem = to_pem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr,
                                        nullptr);
    });
    if (pki.ca_pem.empty() || pki.server_certificate_pem.empty() || pki.server_key_pem.empty()) {
        return base::Unexpected(std::string("cannot write the test certificates"));
    }
    return pki;
}

}  // namespace quorvanta::test_support
