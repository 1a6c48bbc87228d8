// Bytes as a socket may deliver them: the fuzzer's first bytes choose where the rest is split.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tps::fuzz {

inline constexpr std::size_t MAX_SPLITS = 24;

struct Delivery {
    std::string bytes;                       // everything the peer sends, in order
    std::vector<std::string_view> segments;  // the same bytes, as the reads deliver them
};

// A count of split points, then each segment's length (1 to 255 bytes), then the bytes; the
// last segment holds whatever is left.
inline Delivery delivery_of(FuzzedDataProvider& data) {
    const auto splits = data.ConsumeIntegralInRange<std::size_t>(0, MAX_SPLITS);
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < splits; ++i) {
        lengths.push_back(data.ConsumeIntegralInRange<std::size_t>(1, 255));
    }
    Delivery delivery;
    delivery.bytes = data.ConsumeRemainingBytesAsString();
    std::string_view rest = delivery.bytes;
    for (const std::size_t length : lengths) {
        if (rest.empty()) {
            break;
        }
        delivery.segments.push_back(rest.substr(0, length));
        rest.remove_prefix(delivery.segments.back().size());
    }
    if (!rest.empty()) {
        delivery.segments.push_back(rest);
    }
    return delivery;
}

}  // namespace tps::fuzz
