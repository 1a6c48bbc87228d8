#pragma once

#include <cstdint>

// Why a request failed, as far as the client can tell from its side of the wire: what an
// operator needs to tell the node's failures from the road's, and a failure the client could
// not have avoided from one it could.
namespace tps {

enum class FailureKind : std::uint8_t {
    other,          // nothing more specific is known (a send that threw, no wallet, ...)
    status,         // the node answered, with a status outside 200-299
    timed_out,      // no final answer within the request's time limit
    not_connected,  // no connection: refused, unreachable, or the name did not resolve
    // Closed or reset by the node after the request went out and before any byte of an
    // answer, on a connection that had carried requests before: the node dropped a kept-alive
    // connection just as the request arrived. The request is never sent again.
    closed_reused,
    closed_new,    // the same on a connection made for this request
    malformed,     // an answer the client cannot read, or one cut off inside its head
    redirect,      // a redirect that cannot be followed
    proxy_or_tls,  // the proxy's handshake or the TLS handshake failed
};

struct FailureCause {
    FailureKind kind = FailureKind::other;
    int status = 0;  // for FailureKind::status
};

}  // namespace tps
