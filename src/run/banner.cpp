#include "run/banner.hpp"

#include <ctime>

#include "common/separator.hpp"
#include "run_parameters.hpp"

namespace tps {

std::string banner_date(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm calendar{};
    gmtime_r(&seconds, &calendar);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &calendar);
    return std::string(text, length);
}

std::string render_banner(const std::string& date) {
    std::string text = "\n";
    text += SEPARATOR_LINE;
    text += "🚀 Vetrani-Ostrevane Comprehensive TPS Benchmark\n";
    text += SEPARATOR_LINE;
    text += "📡 Testing against: ";
    text += API_BASE_URL;
    text += "\n🔧 Max concurrent: " + std::to_string(MAX_CONCURRENT) + "\n";
    text += "📅 Date: " + date + "\n";
    text += SEPARATOR_LINE;
    return text;
}

}  // namespace tps
