// HTTP/1.1 over an OpenSSL session on a blocking socket, with blocking calls: the TLS target's
// side and its tests' client side. A wait ends when the socket is shut down under it.
#pragma once

#include "support/http_messages.hpp"

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

namespace tps::test {

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using Ssl = std::unique_ptr<SSL, SslFree>;
using SslContext = std::unique_ptr<SSL_CTX, SslFree>;

// Writes all of `bytes`; false when the session or its connection failed.
bool tls_write_all(SSL* ssl, std::string_view bytes);

// Reads until `reader` has a whole message, from `pending` first and then from the session;
// what arrives past the message stays in `pending`. The end of the session ends an answer
// whose end is the connection's.
ReadStatus tls_read_message(SSL* ssl, MessageReader& reader, std::string& pending);

// OpenSSL's reasons for the latest failures on this thread, oldest first (e.g. "error:0A000086:
// SSL routines::certificate verify failed"), or `fallback` when it gave none; its error queue
// is empty afterwards.
std::string tls_error_text(std::string_view fallback);

}  // namespace tps::test
