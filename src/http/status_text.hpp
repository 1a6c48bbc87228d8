#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tps {

// The standard reason phrase of an HTTP status code, if it has one.
std::optional<std::string_view> reason_phrase(long code);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long code);

}  // namespace tps
