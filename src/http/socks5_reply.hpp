#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// What a SOCKS5 proxy (RFC 1928) answers while a tunnel is opened through it: the choice of
// authentication method after the greeting, then the reply to CONNECT. Judged here from bytes
// alone; tunnel.cpp reads them.
namespace tps {

inline constexpr std::uint8_t SOCKS5_VERSION = 5;
inline constexpr std::uint8_t SOCKS5_NO_AUTHENTICATION = 0;
inline constexpr std::uint8_t SOCKS5_ADDRESS_IPV4 = 1;
inline constexpr std::uint8_t SOCKS5_ADDRESS_NAME = 3;
inline constexpr std::uint8_t SOCKS5_ADDRESS_IPV6 = 4;

// The answer to the greeting: version and chosen method.
inline constexpr std::size_t SOCKS5_GREETING_ANSWER_BYTES = 2;
// The reply's first bytes: version, reply code, reserved, address type and the address's
// first byte (a name's length). Enough to know how long the reply is.
inline constexpr std::size_t SOCKS5_REPLY_HEAD_BYTES = 5;
// The longest reply: its head, the rest of a 255-byte name and a port.
inline constexpr std::size_t SOCKS5_REPLY_MAX_BYTES = SOCKS5_REPLY_HEAD_BYTES + 255 + 2;

// "" when the proxy accepts a client without authentication, else why the tunnel cannot be
// opened.
std::string socks5_greeting_failure(
    std::span<const std::uint8_t, SOCKS5_GREETING_ANSWER_BYTES> answer);

// What the head of the reply to CONNECT says.
struct Socks5ReplyHead {
    // The bytes of the reply still to come after its head (the rest of the bound address and
    // the port); 0 when the reply failed.
    std::size_t rest = 0;
    // "" when the proxy has connected to the target, else why the tunnel cannot be opened.
    std::string failure;
};

Socks5ReplyHead read_socks5_reply_head(std::span<const std::uint8_t, SOCKS5_REPLY_HEAD_BYTES> head);

// A whole reply to CONNECT, head and rest: "" when the tunnel stands, else why not (a reply of
// another length than its head announces included).
std::string socks5_reply_failure(std::span<const std::uint8_t> reply);

}  // namespace tps
