#include "http/descriptors.hpp"

#include <sys/resource.h>

// The process's limit of open descriptors: raised once at start, read for error messages.
namespace tps {

void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);  // a refusal leaves the limit as it was
    }
}

std::uint64_t descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace tps
