/*
 * Moves whole HTTP messages over a blocking TLS session by looping over SSL_write and SSL_read,
 * and turns OpenSSL's error queue into text. Reading and writing report failure by return value
 * and leave the queue filled, so the caller either fetches the text or clears it.
 */
#include "support/tls_io.hpp"

#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <climits>

namespace tps::test {

bool tls_write_all(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
        // SSL_write takes an int length, so larger input goes out in pieces of at most INT_MAX
        // bytes.
        const int count = SSL_write(ssl, bytes.data(),
                                    static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
        if (count <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

ReadStatus tls_read_message(SSL* ssl, MessageReader& reader, std::string& pending) {
    while (true) {
        // Parses before reading: `pending` may already hold a whole message, and SSL_read would
        // then block for nothing.
        const ReadStatus status = read_from(reader, pending);
        if (status != ReadStatus::more) {
            return status;
        }
        std::array<char, 16384> bytes{};
        const int count = SSL_read(ssl, bytes.data(), static_cast<int>(bytes.size()));
        if (count <= 0) {
            // A close and a failure both end here; the reader decides whether what it has is
            // complete.
            return read_end(reader);
        }
        pending.append(bytes.data(), static_cast<std::size_t>(count));
    }
}

std::string tls_error_text(std::string_view fallback) {
    std::string text;
    // Each call removes the oldest error, so the loop ends with an empty queue; 0 means none is
    // left.
    while (const unsigned long code = ERR_get_error()) {
        std::array<char, 256> reason{};
        ERR_error_string_n(code, reason.data(), reason.size());
        text += text.empty() ? "" : "; ";
        text += reason.data();
    }
    return text.empty() ? std::string(fallback) : text;
}

}  // namespace tps::test
