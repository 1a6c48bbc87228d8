#include "node_api/json_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tps::json {

namespace {

// Room for any shortest double in scientific form: sign, 17 digits, ".", "e-308".
constexpr std::size_t DOUBLE_BUFFER_SIZE = 32;

// The bytes a JSON string cannot hold as they are: quote, backslash, control characters.
constexpr std::array<bool, 256> NEEDS_ESCAPE = [] {
    std::array<bool, 256> table{};
    for (std::size_t byte = 0; byte < 0x20U; ++byte) {
        table[byte] = true;
    }
    table[static_cast<unsigned char>('"')] = true;
    table[static_cast<unsigned char>('\\')] = true;
    return table;
}();

constexpr bool needs_escape(char c) {
    return NEEDS_ESCAPE[static_cast<unsigned char>(c)];
}

// Whether any of the eight bytes of `word` needs an escape, tested on all eight at once: the
// texts sent are wallet addresses, where no byte does, and a word costs a few instructions
// where eight lookups cost several times that. (A byte below 0x20, or one equal to a quote or
// a backslash, makes its lane borrow into the top bit; a borrow can only come from a lane that
// matches, so a zero answer is exact and a non-zero one is checked byte by byte.)
constexpr bool any_needs_escape(std::uint64_t word) {
    constexpr std::uint64_t ONES = 0x0101010101010101U;
    constexpr std::uint64_t TOPS = 0x8080808080808080U;
    const auto below = [](std::uint64_t value, std::uint64_t limit) {
        return (value - ONES * limit) & ~value & TOPS;
    };
    const auto equal_to = [&](std::uint64_t byte) { return below(word ^ (ONES * byte), 1); };
    return (below(word, 0x20U) | equal_to('"') | equal_to('\\')) != 0;
}

// Writes the escape of `c`, one of the bytes needs_escape() names: at most 6 bytes.
char* write_escaped(char* at, char c) {
    static constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
    const auto two = [&at](char second) {
        at[0] = '\\';
        at[1] = second;
        return at + 2;
    };
    switch (c) {
        case '"':
            return two('"');
        case '\\':
            return two('\\');
        case '\b':
            return two('b');
        case '\t':
            return two('t');
        case '\n':
            return two('n');
        case '\f':
            return two('f');
        case '\r':
            return two('r');
        default: {
            const auto byte = static_cast<unsigned char>(c);
            constexpr std::string_view PREFIX = "\\u00";
            at = std::copy(PREFIX.begin(), PREFIX.end(), at);
            at[0] = HEX_DIGITS[byte >> 4U];
            at[1] = HEX_DIGITS[byte & 0x0FU];
            return at + 2;
        }
    }
}

// Appends what `write` writes, given that it takes at most `room` bytes.
template <class Write>
void append_written(std::string& out, std::size_t room, Write write) {
    const std::size_t old_size = out.size();
    out.resize(old_size + room);
    char* const end = write(out.data() + old_size);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace

char* write_string(char* at, std::string_view text) {
    *at++ = '"';
    // The values sent are hex digits and the like: whole words are copied as they are checked,
    // then the runs between characters that need an escape are copied whole, not character by
    // character. UTF-8 sequences pass byte by byte, so non-ASCII text stays as it was.
    const char* it = text.data();
    const char* const text_end = text.data() + text.size();
    while (text_end - it >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, it, sizeof word);
        if (any_needs_escape(word)) {
            break;
        }
        std::memcpy(at, &word, sizeof word);
        at += sizeof word;
        it += sizeof word;
    }
    const char* run_start = it;
    for (; it != text_end; ++it) {
        if (needs_escape(*it)) {
            at = std::copy(run_start, it, at);
            at = write_escaped(at, *it);
            run_start = it + 1;
        }
    }
    at = std::copy(run_start, text_end, at);
    *at++ = '"';
    return at;
}

void append_string(std::string& out, std::string_view text) {
    append_written(out, string_room(text.size()),
                   [text](char* at) { return write_string(at, text); });
}

char* write_unsigned(char* at, std::uint64_t value) {
    return std::to_chars(at, at + UNSIGNED_ROOM, value).ptr;
}

void append_unsigned(std::string& out, std::uint64_t value) {
    append_written(out, UNSIGNED_ROOM, [value](char* at) { return write_unsigned(at, value); });
}

char* write_optional_unsigned(char* at, std::optional<std::uint32_t> value) {
    if (value) {
        return write_unsigned(at, *value);
    }
    constexpr std::string_view NULL_TEXT = "null";
    return std::copy(NULL_TEXT.begin(), NULL_TEXT.end(), at);
}

void append_optional_unsigned(std::string& out, std::optional<std::uint32_t> value) {
    append_written(out, UNSIGNED_ROOM,
                   [value](char* at) { return write_optional_unsigned(at, value); });
}

namespace {

void format_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    if (value == 0.0) {
        out += "0.0";
        return;
    }

    // The shortest round-trip digits, taken apart from the scientific form "d.ddde±xx".
    std::array<char, DOUBLE_BUFFER_SIZE> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
    const std::string_view text(buffer.data(),
                                static_cast<std::size_t>(written.ptr - buffer.data()));
    const std::size_t e_position = text.find('e');
    std::array<char, 17> digit_buffer{};  // a double never needs more than 17 digits
    std::size_t digit_count = 0;
    for (const char c : text.substr(0, e_position)) {
        if (c != '.') {
            digit_buffer[digit_count++] = c;
        }
    }
    const std::string_view digits(digit_buffer.data(), digit_count);
    std::string_view exponent_text = text.substr(e_position + 1);
    if (exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);  // from_chars takes "-" but not "+"
    }
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // value = 0.d1...dn x 10^k: k counts the digits before the decimal point.
    const int k = exponent + 1;
    const int n = static_cast<int>(digits.size());
    // The digits carry no trailing zeros, so the value is whole exactly when they all stand
    // before the decimal point.
    if (n <= k && k <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k - n), '0');
        out += ".0";
    } else if (0 < k && k <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(k));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(k));
    } else if (-5 < k && k <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-k), '0');
        out += digits;
    } else {
        out.push_back(digits.front());
        if (n > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        if (exponent < 0) {
            out.push_back('-');
        }
        append_unsigned(out, static_cast<std::uint64_t>(std::abs(exponent)));
    }
}

}  // namespace

char* write_double(char* at, double value) {
    // The amount is the same in every request of a run: its text is worked out once per
    // thread and reused while the value stays the same, bit for bit (so 0.0 and -0.0, or two
    // NaNs, are never taken for each other).
    struct LastDouble {
        bool valid = false;
        std::uint64_t bits = 0;
        std::array<char, DOUBLE_ROOM> text{};
        std::size_t size = 0;
    };
    thread_local LastDouble last;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (!last.valid || last.bits != bits) {
        std::string text;
        format_double(text, value);
        last.valid = false;
        if (text.size() > last.text.size()) {
            // A sign, 17 digits, a point and a four-character exponent at most.
            throw std::logic_error("the text of a double outgrew its room: " + text);
        }
        text.copy(last.text.data(), text.size());
        last.size = text.size();
        last.bits = bits;
        last.valid = true;
    }
    return std::copy_n(last.text.data(), last.size, at);
}

void append_double(std::string& out, double value) {
    append_written(out, DOUBLE_ROOM, [value](char* at) { return write_double(at, value); });
}

}  // namespace tps::json
