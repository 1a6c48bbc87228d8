// The stand-in node's command line.
#pragma once

#include "behaviour.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace stand_in {

struct Options {
    std::string bind_address = "127.0.0.1";
    std::uint16_t port = 8080;  // 0: an ephemeral port, reported on stdout and in --ready-file
    unsigned threads = 1;       // threads running the one event loop
    std::string ready_file;     // when set, receives the port once listening (write-then-rename)
    std::string log_file;       // when set, one JSON line per request
    std::string stats_file;     // when set, receives the counters at graceful stop
    Behaviours behaviours;
};

struct HelpRequested {};
struct VersionRequested {};

// Either the options, a request for --help or --version, or an English reason the line is not
// valid.
using ParsedCommandLine = std::variant<Options, HelpRequested, VersionRequested, std::string>;

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

std::string usage_text();

}  // namespace stand_in
