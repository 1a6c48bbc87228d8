#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

#include "common/error.hpp"

namespace tps {

// The TLS client context of a client: prepared when the client is built, used by every https
// connection. Certificates are verified against the system trust store, which is loaded when
// the first https connection needs it: parsing the whole CA bundle costs tens of
// milliseconds, which a plain-http run should not pay.
struct TlsContext {
    boost::asio::ssl::context context;
    bool trust_store_loaded = false;
};

// Fails with OpenSSL's reasons when the context cannot be made.
Result<std::unique_ptr<TlsContext>> prepare_tls_context();

// Loads the trust store once per context. Returns an empty string, or why it failed.
std::string load_trust_store(TlsContext& tls);

// OpenSSL's queued error reasons, oldest first; empties the queue.
std::vector<std::string> openssl_errors();

}  // namespace tps
