/*
 * Builds the error report as one string, its layout chosen by the number of causes.
 */
#include "common/error.hpp"

#include <cstdio>

namespace tps {

std::string render_error_report(const Error& error) {
    std::string text = "Error: " + error.message + "\n";
    if (error.causes.empty()) {
        return text;
    }
    text += "\nCaused by:\n";
    if (error.causes.size() == 1) {
        text += "    " + error.causes.front() + "\n";
        return text;
    }
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        // Five columns is a minimum width, not a limit; even a 20-digit index with its colon fits.
        char index[32];
        std::snprintf(index, sizeof index, "%5zu: ", i);
        text += index;
        text += error.causes[i];
        text += "\n";
    }
    return text;
}

}  // namespace tps
