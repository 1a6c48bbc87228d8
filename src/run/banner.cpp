/*
 * Builds the opening text as one string and prints nothing itself; the date arrives as finished
 * text, so the same date always gives the same banner.
 */
#include "run/banner.hpp"

#include "common/separator.hpp"
#include "common/utc_time.hpp"
#include "report/report_text.hpp"
#include "run_parameters.hpp"

namespace tps {

std::string banner_date(std::chrono::system_clock::time_point now) {
    std::string date = date_and_time(utc_time_of(now), ' ');
    // The zone is fixed text, which holds because utc_time_of has already converted the time.
    date += report_text::DATE_ZONE;
    return date;
}

std::string render_banner(const std::string& date) {
    namespace rt = report_text;
    std::string text = "\n";
    text += SEPARATOR_LINE;
    rt::append_line(text, rt::BANNER_TITLE);
    text += SEPARATOR_LINE;
    rt::append_line(text, rt::ADDRESS_LABEL, API_BASE_URL);
    rt::append_line(text, rt::MAX_CONCURRENT_LABEL, std::to_string(MAX_CONCURRENT));
    rt::append_line(text, rt::DATE_LABEL, date);
    text += SEPARATOR_LINE;
    return text;
}

}  // namespace tps
