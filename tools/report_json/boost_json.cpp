// Boost.JSON compiled into this program (its header-only form), so that tps_report_json
// needs no more than the Boost headers the benchmark is built with.
#include <boost/json/src.hpp>
