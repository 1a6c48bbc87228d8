#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/failure_cause.hpp"

namespace tps {

// A failure: what went wrong, then why, the direct cause first; and, for a request that
// failed, its kind (never shown in the text, only counted).
struct Error {
    std::string message;
    std::vector<std::string> causes;
    FailureCause failure{};
};

// Either a value or an Error; the value type may be std::monostate for "nothing".
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value)
        : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    Error& error() { return std::get<1>(state_); }
    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

using Done = std::monostate;

// The report printed on standard error for an error exit:
//   Error: <message>
// and, when there are causes, a blank line, "Caused by:" and the causes
// (one cause indented by four spaces; several numbered from 0, right-aligned in five columns).
std::string render_error_report(const Error& error);

}  // namespace tps
