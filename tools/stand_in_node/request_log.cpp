/*
 * Turns each LogEntry into one line of JSON and appends it to a file shared between threads. The
 * file pointer in RequestLog doubles as the open flag, null meaning closed, and the mutex covers
 * writing and closing.
 */
#include "request_log.hpp"

#include <boost/json.hpp>

namespace stand_in {

bool open_request_log(RequestLog& log, const std::string& path) {
    log.file = std::fopen(path.c_str(), "w");
    return log.file != nullptr;
}

void close_request_log(RequestLog& log) {
    const std::lock_guard lock(log.mutex);
    if (log.file != nullptr) {
        std::fclose(log.file);
        log.file = nullptr;
    }
}

void write_log_entry(RequestLog& log, const LogEntry& entry) {
    namespace json = boost::json;
    if (log.file == nullptr) {
        return;
    }
    json::array headers;
    headers.reserve(entry.headers.size());
    // Pairs in an array rather than keys of an object, so repeated headers and their order
    // survive.
    for (const auto& [name, value] : entry.headers) {
        headers.push_back(json::array{json::string(name), json::string(value)});
    }
    json::object line;
    line["arrival_ns"] = entry.arrival_ns;
    line["answer_ns"] = entry.answer_ns ? json::value(*entry.answer_ns) : json::value(nullptr);
    line["connection"] = entry.connection;
    line["method"] = entry.method;
    line["target"] = entry.target;
    line["version"] = entry.version;
    line["headers"] = std::move(headers);
    line["body"] = entry.body;
    line["endpoint"] = entry.endpoint;
    line["status"] = entry.status ? json::value(*entry.status) : json::value(nullptr);
    line["outcome"] = entry.outcome;
    std::string text = json::serialize(line);
    text += '\n';

    // Locked only once the text is ready, to keep other writers' wait short. The pointer is tested
    // again because close_request_log clears it under this mutex.
    const std::lock_guard lock(log.mutex);
    if (log.file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), log.file);
        std::fflush(log.file);
    }
}

}  // namespace stand_in
