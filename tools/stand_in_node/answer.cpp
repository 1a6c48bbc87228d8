/*
 * Builds the parts of an HTTP answer: heads, which all begin in status_line, small JSON bodies,
 * and one raw text for input that was no request. The order in which fields are set matters,
 * because a later value replaces an earlier one of the same name.
 */
#include "answer.hpp"

#include <boost/json.hpp>

namespace stand_in {

namespace {

http::response_header<> status_line(unsigned status, unsigned version, std::string_view reason) {
    http::response_header<> head;
    head.version(version);
    head.result(status);
    if (!reason.empty()) {
        head.reason(reason);
    } else if (http::int_to_status(status) == http::status::unknown) {
        // Reached when the caller gave no reason and Beast knows no such code, for example 299.
        head.reason("Unknown");
    }
    return head;
}

}  // namespace

http::response_header<> answer_head(unsigned status, unsigned version, const Fields& fields) {
    http::response_header<> head = status_line(status, version, {});
    for (const auto& [name, value] : fields) {
        head.set(name, value);
    }
    // Set after `fields`, so a Content-Type given there is replaced.
    head.set(http::field::content_type, "application/json");
    return head;
}

Answer make_answer(unsigned status, unsigned version, bool keep_alive, std::string_view body,
                   const Fields& fields) {
    Answer answer(answer_head(status, version));
    answer.keep_alive(keep_alive);
    // 204 and 304 carry neither a body nor a Content-Length.
    if (status != 204 && status != 304) {
        // Only a pointer and a length are kept: the text must live until the answer has been
        // written.
        answer.body() = {body.data(), body.size()};
        // Takes Content-Length from the body, so the body must be in place first.
        answer.prepare_payload();
    }
    // Set last, so that here, unlike in answer_head, a field can replace Content-Type.
    for (const auto& [name, value] : fields) {
        answer.set(name, value);
    }
    return answer;
}

http::response<http::empty_body> make_interim(unsigned status) {
    return http::response<http::empty_body>(
        status_line(status, 11, status == 103 ? "Early Hints" : std::string_view{}));
}

std::string ok_body(std::uint64_t id) {
    return R"({"status":"ok","id":)" + std::to_string(id) + "}";
}

std::string error_body(std::string_view reason) {
    boost::json::object document;
    document["status"] = "error";
    document["error"] = reason;
    // Serialising escapes quotes in `reason`, which joining strings would not.
    return boost::json::serialize(document);
}

std::string padding_body(std::size_t size) {
    std::string body(size, 'x');
    // Size 4 gives two x between quotes; size 1 stays a bare x, and size 0 is empty.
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
