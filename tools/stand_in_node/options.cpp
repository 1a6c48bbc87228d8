/*
 * Turns the argument list into an Options value, or stops early with a help request, a version
 * request or an error text. One loop splits each option into name and value, checks the name
 * against the known ones, then converts and stores the value. usage_text supplies the help, with
 * the part on behaviours taken from behaviour_grammar.
 */
#include "options.hpp"
#include "parse_number.hpp"

namespace stand_in {

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        // Matched on the raw argument, so it wins over anything wrong later in the line but not
        // over an earlier error; --help=x does not match and ends as an unknown option.
        if (name == "--help" || name == "-h") {
            return HelpRequested{};
        }
        if (name == "--version") {
            return VersionRequested{};
        }
        // Splits at the first equals sign only: --on=all=delay:20 becomes --on with the value
        // all=delay:20. An empty value, as in --bind=, still counts as given.
        if (const std::size_t equals = name.find('=');
            name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        // Advances i past a separate value so the loop does not read it as an option. Whatever
        // follows is taken, even text starting with dashes.
        const auto take_value = [&]() -> std::optional<std::string> {
            if (value) {
                return value;
            }
            if (i + 1 < arguments.size()) {
                return arguments[++i];
            }
            return std::nullopt;
        };
        // Checked before take_value can move i, so the message shows the argument as typed.
        if (name != "--bind" && name != "--port" && name != "--threads" && name != "--ready-file" &&
            name != "--log" && name != "--stats-file" && name != "--on") {
            return "unknown option \"" + arguments[i] + "\"";
        }
        const auto text = take_value();
        if (!text) {
            return "option " + name + " needs a value";
        }
        if (name == "--bind") {
            options.bind_address = *text;
        } else if (name == "--port") {
            // The range comes from the type: 65535 passes, while 65536, -1 and 80x are refused.
            const auto port = parse_number<std::uint16_t>(*text);
            if (!port) {
                return "invalid port \"" + *text + "\"";
            }
            options.port = *port;
        } else if (name == "--threads") {
            const auto threads = parse_number<unsigned>(*text);
            if (!threads || *threads == 0 || *threads > 256) {
                return "invalid thread count \"" + *text + "\" (1 to 256)";
            }
            options.threads = *threads;
        } else if (name == "--ready-file") {
            options.ready_file = *text;
        } else if (name == "--log") {
            options.log_file = *text;
        } else if (name == "--stats-file") {
            // The name check above leaves only --on for this branch. Each --on is applied to the
            // same behaviours, in command-line order.
            options.stats_file = *text;
        } else if (auto error = apply_on_option(*text, options.behaviours)) {
            return "--on " + *text + ": " + *error;
        }
    }
    return options;
}

std::string usage_text() {
    std::string text = R"(Usage: tps_stand_in_node [OPTION]...
A stand-in ledger node: answers the four POST endpoints of the ledger API over HTTP/1.1 with
keep-alive, checks request bodies, and misbehaves on purpose when told to.

Options (each also accepted as --name=value):
  --bind ADDR         address to listen on (default 127.0.0.1)
  --port N            port to listen on (default 8080; 0 picks a free port)
  --threads N         threads running the event loop (default 1)
  --ready-file FILE   once listening, write the port to FILE (atomically, by rename)
  --log FILE          one JSON line per request: arrival_ns, answer_ns (monotonic, since start;
                      answer_ns is null when the server never acted), connection, method,
                      target, version, headers ([name, value] pairs as received), body,
                      endpoint, status (null without an answer), outcome (answered, closed,
                      hung, malformed)
  --stats-file FILE   at graceful stop (SIGTERM, SIGINT), write the counters to FILE
  --on ENDPOINT=RULES choose a behaviour, see below
  --help              this text
  --version           the version

When listening, prints exactly one line "listening on ADDR:PORT" to standard output.
Exit status: 0 after a graceful stop, 1 when the address cannot be listened on, 2 for an
invalid command line.

)";
    text += behaviour_grammar();
    text += R"(
Examples:
  tps_stand_in_node --on all=delay:20
  tps_stand_in_node --on transactions=cycle:200/200/200/500 --on faucet=status:503
  tps_stand_in_node --port 0 --ready-file /tmp/port --on mixer=delay:5-40,connection-close
)";
    return text;
}

}  // namespace stand_in
