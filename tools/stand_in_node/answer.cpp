#include "answer.hpp"

#include <boost/json.hpp>

namespace stand_in {

Answer make_answer(unsigned status, unsigned version, bool keep_alive, std::string_view body) {
    Answer answer;
    answer.version(version);
    answer.result(status);
    if (http::int_to_status(status) == http::status::unknown) {
        answer.reason("Unknown");
    }
    answer.set(http::field::content_type, "application/json");
    answer.keep_alive(keep_alive);
    // 204 and 304 carry neither a body nor a Content-Length.
    if (status != 204 && status != 304) {
        answer.body() = {body.data(), body.size()};
        answer.prepare_payload();
    }
    return answer;
}

http::response<http::empty_body> make_interim(unsigned status) {
    http::response<http::empty_body> interim;
    interim.version(11);
    interim.result(status);
    if (status == 103) {
        interim.reason("Early Hints");
    } else if (http::int_to_status(status) == http::status::unknown) {
        interim.reason("Unknown");
    }
    return interim;
}

std::string ok_body(std::uint64_t id) {
    return R"({"status":"ok","id":)" + std::to_string(id) + "}";
}

std::string error_body(std::string_view reason) {
    boost::json::object document;
    document["status"] = "error";
    document["error"] = reason;
    return boost::json::serialize(document);
}

std::string padding_body(std::size_t size) {
    std::string body(size, 'x');
    if (size >= 2) {
        body.front() = '"';
        body.back() = '"';
    }
    return body;
}

std::string protocol_error_answer(unsigned status, std::string_view reason) {
    const std::string body = error_body(reason);
    const std::string phrase(http::obsolete_reason(http::int_to_status(status)));
    return "HTTP/1.1 " + std::to_string(status) + " " + phrase +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace stand_in
