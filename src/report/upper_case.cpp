#include "report/upper_case.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tps {
namespace {

// ICU's C API reports the needed length with U_BUFFER_OVERFLOW_ERROR when the buffer is
// too small; each conversion below asks once for the length, then converts into a buffer of
// exactly that size. Any other error (ill-formed UTF-8 above all) gives nullopt.

std::optional<std::vector<UChar>> utf16_from_utf8(std::string_view utf8) {
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &needed, utf8.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    std::vector<UChar> utf16(static_cast<std::size_t>(needed));
    status = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), needed, &needed, utf8.data(), length, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return utf16;
}

std::optional<std::vector<UChar>> upper_utf16(const std::vector<UChar>& text) {
    const auto length = static_cast<std::int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: the same mapping on every machine, with no Turkish or
    // Lithuanian special cases picked up from the environment.
    std::int32_t needed = u_strToUpper(nullptr, 0, text.data(), length, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    std::vector<UChar> upper(static_cast<std::size_t>(needed));
    status = U_ZERO_ERROR;
    needed = u_strToUpper(upper.data(), needed, text.data(), length, "", &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    upper.resize(static_cast<std::size_t>(needed));
    return upper;
}

std::optional<std::string> utf8_from_utf16(const std::vector<UChar>& utf16) {
    const auto length = static_cast<std::int32_t>(utf16.size());
    std::int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &needed, utf16.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), needed, &needed, utf16.data(), length, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return utf8;
}

}  // namespace

std::string to_upper_case(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    // ICU lengths are 32-bit; text it cannot take, like text that is not UTF-8, is shown
    // as it came rather than cut or lost.
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::string(utf8);
    }
    const auto utf16 = utf16_from_utf8(utf8);
    if (!utf16) {
        return std::string(utf8);
    }
    const auto upper = upper_utf16(*utf16);
    if (!upper) {
        return std::string(utf8);
    }
    auto result = utf8_from_utf16(*upper);
    return result ? std::move(*result) : std::string(utf8);
}

}  // namespace tps
