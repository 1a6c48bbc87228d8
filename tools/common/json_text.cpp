#include "json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <boost/json/serialize.hpp>

namespace tps {

namespace {

// Room for any double in fixed notation: the longest, the smallest subnormal, has 324
// digits after the point.
constexpr std::size_t MAX_FIXED_CHARS = 400;

void append_number(double number, std::string& out) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // Without a precision, to_chars writes the shortest text that reads back as the same
    // double; chars_format::fixed keeps it free of an exponent.
    std::array<char, MAX_FIXED_CHARS> buffer{};
    const std::to_chars_result written = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                                       number, std::chars_format::fixed);
    out.append(buffer.data(), written.ptr);
}

void append(const boost::json::value& value, std::string& out) {
    switch (value.kind()) {
        case boost::json::kind::object: {
            out += '{';
            bool first = true;
            for (const auto& member : value.get_object()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                out += boost::json::serialize(member.key());
                out += ':';
                append(member.value(), out);
            }
            out += '}';
            return;
        }
        case boost::json::kind::array: {
            out += '[';
            bool first = true;
            for (const boost::json::value& element : value.get_array()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                append(element, out);
            }
            out += ']';
            return;
        }
        case boost::json::kind::double_:
            append_number(value.get_double(), out);
            return;
        default:  // strings, whole numbers, true, false and null as Boost.JSON writes them
            out += boost::json::serialize(value);
            return;
    }
}

}  // namespace

boost::json::value json_number(double value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    return value;
}

std::string json_text(const boost::json::value& value) {
    std::string out;
    append(value, out);
    return out;
}

}  // namespace tps
