#include "http/tls.hpp"

#include "http/setup_error.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <vector>

// The client's TLS context: made when the client is built, its trust store loaded when the first
// https connection needs it, and OpenSSL's reasons when either fails.
namespace tps {

std::vector<std::string> openssl_errors() {
    std::vector<std::string> reasons;
    while (const unsigned long code = ERR_get_error()) {
        std::array<char, 256> text{};
        ERR_error_string_n(code, text.data(), text.size());
        reasons.emplace_back(text.data());
    }
    return reasons;
}

Result<std::unique_ptr<TlsContext>> prepare_tls_context() {
    ERR_clear_error();
    SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
    if (raw == nullptr) {
        Error error = client_setup_error({"could not prepare the TLS client context"});
        for (auto& reason : openssl_errors()) {
            error.causes.push_back(std::move(reason));
        }
        return error;
    }
    // The context takes ownership of the handle.
    auto tls = std::make_unique<TlsContext>(TlsContext{boost::asio::ssl::context(raw), false});
    tls->context.set_verify_mode(boost::asio::ssl::verify_peer);
    return tls;
}

std::string load_trust_store(TlsContext& tls) {
    if (tls.trust_store_loaded) {
        return {};
    }
    boost::system::error_code error;
    tls.context.set_default_verify_paths(error);
    if (error) {
        return "could not load the system's trusted certificates: " + error.message();
    }
    tls.trust_store_loaded = true;
    return {};
}

}  // namespace tps
