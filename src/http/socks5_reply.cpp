/*
 * Pure checks on bytes already read, with no socket and no state; a failure text left empty means
 * success. A reply to CONNECT varies in length with its address, so its five-byte head is judged
 * first and yields the count of bytes still to come. The check of the whole reply reads that head
 * again and holds the total size against the count.
 */
#include "http/socks5_reply.hpp"

#include <array>

// A SOCKS5 proxy's answers judged from their bytes: the method it chose, and its reply to
// CONNECT.
namespace tps {
namespace {

std::string reply_code_text(std::uint8_t code) {
    static constexpr std::array<const char*, 9> TEXTS = {
        "succeeded",
        "general SOCKS server failure",
        "connection not allowed by ruleset",
        "network unreachable",
        "host unreachable",
        "connection refused",
        "TTL expired",
        "command not supported",
        "address type not supported",
    };
    // Codes 0 to 8 index the table; 9 gives "reply code 9".
    return code < TEXTS.size() ? TEXTS[code] : "reply code " + std::to_string(code);
}

}  // namespace

std::string socks5_greeting_failure(
    std::span<const std::uint8_t, SOCKS5_GREETING_ANSWER_BYTES> answer) {
    if (answer[0] != SOCKS5_VERSION || answer[1] != SOCKS5_NO_AUTHENTICATION) {
        return "the SOCKS5 proxy does not accept a client without authentication";
    }
    return {};
}

Socks5ReplyHead read_socks5_reply_head(
    std::span<const std::uint8_t, SOCKS5_REPLY_HEAD_BYTES> head) {
    if (head[0] != SOCKS5_VERSION) {
        return {0, "the proxy did not answer as a SOCKS5 proxy"};
    }
    if (head[1] != 0) {
        return {0, "the SOCKS5 proxy refused the connection: " + reply_code_text(head[1])};
    }
    // The head holds the address's first byte; the port follows the address.
    switch (head[3]) {
        case SOCKS5_ADDRESS_IPV4:
            // One of the four address bytes is already in the head and two port bytes follow: 5
            // more, 10 in all.
            return {4 - 1 + 2, {}};
        case SOCKS5_ADDRESS_IPV6:
            return {16 - 1 + 2, {}};
        case SOCKS5_ADDRESS_NAME:
            // Here the head's last byte is the length, not part of the name, so nothing is
            // subtracted: a name of 11 bytes leaves 13.
            return {head[4] + std::size_t{2}, {}};
        default:
            return {0, "the SOCKS5 proxy's reply has an unknown address type"};
    }
}

std::string socks5_reply_failure(std::span<const std::uint8_t> reply) {
    // first<5>() below requires at least that many bytes.
    if (reply.size() < SOCKS5_REPLY_HEAD_BYTES) {
        return "the SOCKS5 proxy's reply is cut short";
    }
    const auto head = read_socks5_reply_head(reply.first<SOCKS5_REPLY_HEAD_BYTES>());
    // Before the length checks: a failed head has rest 0, so a ten-byte refusal would otherwise be
    // reported as too long.
    if (!head.failure.empty()) {
        return head.failure;
    }
    if (reply.size() < SOCKS5_REPLY_HEAD_BYTES + head.rest) {
        return "the SOCKS5 proxy's reply is cut short";
    }
    if (reply.size() > SOCKS5_REPLY_HEAD_BYTES + head.rest) {
        return "the SOCKS5 proxy's reply is longer than its address";
    }
    return {};
}

}  // namespace tps
