#include "node_api/timestamp.hpp"

#include "common/utc_time.hpp"

namespace tps {

std::string rfc3339_utc(std::chrono::system_clock::time_point instant) {
    const UtcTime time = utc_time_of(instant);
    std::string out = date_and_time(time, 'T');
    if (time.nanos != 0) {
        out.push_back('.');
        if (time.nanos % 1'000'000 == 0) {
            append_padded(out, time.nanos / 1'000'000, 3);
        } else if (time.nanos % 1'000 == 0) {
            append_padded(out, time.nanos / 1'000, 6);
        } else {
            append_padded(out, time.nanos, 9);
        }
    }
    out += "+00:00";
    return out;
}

}  // namespace tps
