/*
 * Builds a small chain of trust in memory with OpenSSL: a self-signed CA, then a server
 * certificate signed with the CA's key, both returned as PEM text. Every OpenSSL object sits in a
 * unique_ptr, so a step that fails and throws leaks nothing. The order matters: the CA must be
 * complete before the server certificate is made, because its name and key identifier are copied
 * from it. The CA's private key is not part of the result and is freed on return.
 */
#include "support/test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tps::test {
namespace {

// The free function is a template argument, so the deleter holds no state and each unique_ptr
// stays as small as a raw pointer.
template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* object) const {
        Free(object);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using Number = std::unique_ptr<BIGNUM, Freer<BN_free>>;

// In seconds, the unit X509_gmtime_adj takes.
constexpr long AN_HOUR = 3600;
constexpr long A_DAY = 24 * AN_HOUR;

// Reports the oldest error in OpenSSL's queue for this thread, then empties the queue so that
// leftovers cannot be blamed on a later step.
void check(bool ok, const std::string& step) {
    if (ok) {
        return;
    }
    std::array<char, 256> reason{};
    ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
    ERR_clear_error();
    throw std::runtime_error("test certificates: " + step + ": " + reason.data());
}

// P-256: quick to make, and every TLS 1.2 and 1.3 client takes it.
Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key");
    return key;
}

using Extensions = std::vector<std::pair<int, const char*>>;

// A certificate for `key` named `common_name`, signed by `issuer` with `issuer_key`, or by
// itself when there is no issuer. Valid from an hour ago (clocks differ a little) for a day.
Certificate make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                             EVP_PKEY* issuer_key, const Extensions& extensions) {
    Certificate certificate(X509_new());
    X509* const raw = certificate.get();
    check(raw != nullptr, "X509_new");
    check(X509_set_version(raw, X509_VERSION_3) == 1, "version");

    // A random serial, so that two runs' certificates never look like the same one.
    const Number serial(BN_new());
    // At most 63 random bits keep the serial non-negative and within 8 bytes, well under the 20
    // that X.509 allows.
    check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(raw)) != nullptr,
          "serial");
    // Both offsets count from the current time, -3600 s and +86400 s, so the whole span is 25
    // hours.
    check(X509_gmtime_adj(X509_getm_notBefore(raw), -AN_HOUR) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(raw), A_DAY) != nullptr,
          "validity");
    // Must come before the extensions: the "hash" key identifier is computed from this public key.
    check(X509_set_pubkey(raw, key) == 1, "public key");

    X509_NAME* const subject = X509_get_subject_name(raw);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const auto* name = reinterpret_cast<const unsigned char*>(common_name);
    // The first -1 lets OpenSSL measure the string, the second appends the entry, and the 0 starts
    // a new name component.
    check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, name, -1, -1, 0) == 1, "subject");
    // Without an issuer the certificate is its own signer, so its subject has to be set before it
    // is copied as the issuer name.
    X509* const signer = issuer != nullptr ? issuer : raw;
    check(X509_set_issuer_name(raw, X509_get_subject_name(signer)) == 1, "issuer");

    for (const auto& [nid, value] : extensions) {
        X509V3_CTX context{};
        X509V3_set_ctx_nodb(&context);
        // Gives the extension code both certificates: "hash" reads the key of `raw`, and
        // "keyid:always" reads the subject key identifier of `signer`. Without this context
        // neither value could be worked out.
        X509V3_set_ctx(&context, signer, raw, nullptr, nullptr, 0);
        const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        // X509_add_ext stores a copy, so `extension` still owns and frees its own object; -1
        // appends, which keeps the order of the list.
        check(extension && X509_add_ext(raw, extension.get(), -1) == 1,
              std::string("extension ") + OBJ_nid2sn(nid));
    }
    // Signing comes last because the signature covers every field above; a later change would
    // invalidate it. X509_sign returns the signature's length, hence the test for more than 0 and
    // not for 1.
    check(X509_sign(raw, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return certificate;
}

// Runs `write` on a memory BIO and returns what it wrote; `what` only names the object in the
// error text.
std::string pem_text(const std::function<int(BIO*)>& write, const char* what) {
    const Bio bio(BIO_new(BIO_s_mem()));
    check(bio && write(bio.get()) == 1, std::string("PEM of the ") + what);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the returned string has to copy it before `bio`
    // is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<std::size_t>(size)};
}

std::string certificate_pem(X509* certificate) {
    return pem_text([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); },
                    "certificate");
}

}  // namespace

TestCertificates make_test_certificates() {
    const Key ca_key = make_key();
    // The subject key identifier comes first: the server certificate's authority key
    // identifier is copied from it.
    const Certificate ca = make_certificate(ca_key.get(), "tps test CA", nullptr, nullptr,
                                            {{NID_subject_key_identifier, "hash"},
                                             {NID_basic_constraints, "critical,CA:TRUE"},
                                             {NID_key_usage, "critical,keyCertSign,cRLSign"}});
    const Key server_key = make_key();
    const Certificate server =
        make_certificate(server_key.get(), "localhost", ca.get(), ca_key.get(),
                         {{NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid:always"},
                          {NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}});

    TestCertificates result;
    result.ca_certificate = certificate_pem(ca.get());
    result.server_certificate = certificate_pem(server.get());
    EVP_PKEY* const key = server_key.get();
    // The null cipher and passphrase arguments write the key unencrypted, so it can be loaded
    // without a prompt.
    result.server_key = pem_text(
        [key](BIO* bio) {
            return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        },
        "key");
    return result;
}

}  // namespace tps::test
