#pragma once

#include <cstdint>

namespace tps {

// Raises the soft limit of open descriptors to the hard limit: a burst holds one socket per
// request in flight, and the usual soft limit of 1024 is close to what a run may need once
// the node, a proxy and the process's own files are counted.
void raise_descriptor_limit();

// The soft limit of open descriptors now in force.
std::uint64_t descriptor_limit();

}  // namespace tps
