#include "report/upper_case.hpp"

namespace tps {

std::string to_upper_case(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        // Not std::toupper, whose answer depends on the process's C locale.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

}  // namespace tps
