#include "run/banner.hpp"

#include "common/separator.hpp"
#include "common/utc_time.hpp"
#include "run_parameters.hpp"

namespace tps {

std::string banner_date(std::chrono::system_clock::time_point now) {
    return date_and_time(utc_time_of(now), ' ') + " UTC";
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
