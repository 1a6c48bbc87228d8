// Boost.JSON compiled into this program (its header-only form), so that tps_compare needs no
// more than the Boost headers the benchmark is built with.
#include <boost/json/src.hpp>
