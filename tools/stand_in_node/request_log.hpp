// The JSON-lines request log that tests read to see exactly what the node received.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stand_in {

struct LogEntry {
    std::int64_t arrival_ns = 0;            // request fully read; monotonic, since start
    std::optional<std::int64_t> answer_ns;  // answered or acted on (closed, garbage written)
    std::uint64_t connection = 0;           // numbered from 1 in accept order
    std::string method;
    std::string target;
    std::string version;                                       // "1.1", "1.0"
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;
    std::string_view endpoint;
    std::optional<unsigned> status;  // status of the answer, if one was sent
    std::string_view outcome;        // "answered", "closed", "hung", "malformed"
};

// Lines are written whole under a lock and flushed at once, so a reader never sees half a line
// and a test that has its answer already finds the line (it is written before the answer).
struct RequestLog {
    std::mutex mutex;
    std::FILE* file = nullptr;
};

// Opens (truncates) `path`; false with errno set when it cannot.
bool open_request_log(RequestLog& log, const std::string& path);
void close_request_log(RequestLog& log);

// Does nothing when the log is not open.
void write_log_entry(RequestLog& log, const LogEntry& entry);

}  // namespace stand_in
