// The stand-in's command line and its behaviour grammar, checked without starting a server.
#include "options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace stand_in {
namespace {

// Starts from a fresh default Behaviour, so whatever the rules leave out is still at its default
// in the result. apply_rules returns an empty optional on success and the reason otherwise. A
// refusal is a non-fatal failure that shows the rules and the reason, and the caller gets the
// Behaviour either way and runs its own checks.
Behaviour parsed(const std::string& rules) {
    Behaviour behaviour;
    const auto error = apply_rules(rules, behaviour);
    EXPECT_FALSE(error) << rules << ": " << error.value_or("");
    return behaviour;
}

TEST(StandInBehaviourRules, EachItemSetsWhatItNames) {
    EXPECT_EQ(parsed("status:503").status, 503u);
    EXPECT_EQ(parsed("status:599").status, 599u);

    const Behaviour cycle = parsed("cycle:200/200/500");
    // The size is asserted, not just expected, because indexing a shorter cycle below would read
    // past its end.
    ASSERT_EQ(cycle.cycle.size(), 3u);
    EXPECT_EQ(cycle.cycle[0].status, 200u);
    EXPECT_EQ(cycle.cycle[2].status, 500u);
    // A numeric step is stored as the answer action with that status; a named step such as close
    // stores its action instead.
    EXPECT_EQ(cycle.cycle[2].action, Action::answer);

    const Behaviour mixed = parsed("cycle:200/close/hang/malformed");
    ASSERT_EQ(mixed.cycle.size(), 4u);
    EXPECT_EQ(mixed.cycle[1].action, Action::close);
    EXPECT_EQ(mixed.cycle[2].action, Action::hang);
    EXPECT_EQ(mixed.cycle[3].action, Action::malformed);

    const Behaviour fixed = parsed("delay:20");
    // The delay is optional, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(fixed.delay);
    // A single number is stored as a range whose ends are equal: delay:20 gives 20 for both, while
    // delay:5-40 gives 5 and 40.
    EXPECT_EQ(fixed.delay->min_ms, 20u);
    EXPECT_EQ(fixed.delay->max_ms, 20u);
    const Behaviour range = parsed("delay:5-40");
    ASSERT_TRUE(range.delay);
    EXPECT_EQ(range.delay->min_ms, 5u);
    EXPECT_EQ(range.delay->max_ms, 40u);

    EXPECT_EQ(parsed("hang").action, Action::hang);
    EXPECT_EQ(parsed("close").action, Action::close);
    EXPECT_EQ(parsed("malformed").action, Action::malformed);
    EXPECT_EQ(parsed("endless-body").action, Action::endless_body);
    EXPECT_EQ(parsed("body:100000").body_size, 100000u);
    EXPECT_TRUE(parsed("connection-close").connection_close);

    const Behaviour redirect = parsed("redirect:307:/api/v1/faucet");
    EXPECT_EQ(redirect.action, Action::redirect);
    // The redirect's code goes into a field of its own, apart from the status that a status rule
    // sets.
    EXPECT_EQ(redirect.redirect_status, 307u);
    EXPECT_EQ(redirect.redirect_location, "/api/v1/faucet");
    const Behaviour self = parsed("redirect-self:302");
    EXPECT_EQ(self.action, Action::redirect_self);
    EXPECT_EQ(self.redirect_status, 302u);

    // Four items in one list each set their own field. None of them is an action, so the action
    // stays at answer, and a list like this could still take one.
    const Behaviour combined = parsed("delay:20,status:503,connection-close,body:10");
    EXPECT_EQ(combined.status, 503u);
    EXPECT_TRUE(combined.delay);
    EXPECT_TRUE(combined.connection_close);
    EXPECT_EQ(combined.body_size, 10u);
    EXPECT_EQ(combined.action, Action::answer);
}

// The rows include both ends of the accepted range, 300 and 399. Their neighbours 299 and 400 are
// in the list of refused rules further down. The location is kept as text, whatever its scheme or
// query.
TEST(StandInBehaviourRules, RedirectsTakeAny3xxAndAnyLocationAsGiven) {
    // The location stays empty for redirect-self, which takes none in its rule; the target is only
    // known once a request arrives.
    struct Case {
        std::string rules;
        Action action;
        unsigned status;
        std::string location;
    };
    const std::vector<Case> cases = {
        {"redirect:300:/x", Action::redirect, 300, "/x"},
        {"redirect:304:/x", Action::redirect, 304, "/x"},
        {"redirect:305:/x", Action::redirect, 305, "/x"},
        {"redirect:306:/x", Action::redirect, 306, "/x"},
        {"redirect:399:/x", Action::redirect, 399, "/x"},
        // Only the first colon after the code separates: the rest is the location.
        {"redirect:307:ftp://127.0.0.1:1/x", Action::redirect, 307, "ftp://127.0.0.1:1/x"},
        {"redirect:302:http://127.0.0.1:8080/api?a=b", Action::redirect, 302,
         "http://127.0.0.1:8080/api?a=b"},
        {"redirect-endless:301:http://127.0.0.1:1/y", Action::redirect_endless, 301,
         "http://127.0.0.1:1/y"},
        {"redirect-endless:300:/z", Action::redirect_endless, 300, "/z"},
        {"redirect-self:300", Action::redirect_self, 300, ""},
        {"redirect-self:399", Action::redirect_self, 399, ""},
    };
    // The rows share the same three checks, so each message carries the rule text to tell which
    // row failed.
    for (const Case& entry : cases) {
        const Behaviour behaviour = parsed(entry.rules);
        EXPECT_EQ(behaviour.action, entry.action) << entry.rules;
        EXPECT_EQ(behaviour.redirect_status, entry.status) << entry.rules;
        EXPECT_EQ(behaviour.redirect_location, entry.location) << entry.rules;
    }
}

TEST(StandInBehaviourRules, RawWritingActionsAndModifiers) {
    EXPECT_EQ(parsed("cut-head").action, Action::cut_head);
    EXPECT_EQ(parsed("final-101").action, Action::final_101);

    const Behaviour cycle = parsed("cycle:200/cut-head");
    ASSERT_EQ(cycle.cycle.size(), 2u);
    EXPECT_EQ(cycle.cycle[1].action, Action::cut_head);

    // A round trip: raw_head_name gives the spelling and the parser must turn it back into the
    // same value, so the two cannot drift apart. The list is written out by hand, so a new RawHead
    // value is covered only once it is added here.
    for (const RawHead head : {RawHead::http2, RawHead::bad_status, RawHead::conflicting_length,
                               RawHead::bad_length, RawHead::huge_head}) {
        const std::string name(raw_head_name(head));
        // An empty name would build the rule "raw-head:", which the parser refuses, so the test
        // stops here with the real cause.
        ASSERT_FALSE(name.empty());
        const Behaviour behaviour = parsed("raw-head:" + name);
        EXPECT_EQ(behaviour.action, Action::raw_head) << name;
        EXPECT_EQ(behaviour.raw_head, head) << name;
    }

    // Codes within one item are split by slashes. 100 and 199 are the ends of the accepted range,
    // in which 101 is refused.
    EXPECT_EQ(parsed("interim:103").interim, (std::vector<unsigned>{103}));
    EXPECT_EQ(parsed("interim:100/103/199").interim, (std::vector<unsigned>{100, 103, 199}));
    // Interim heads come before any action, so they combine with one.
    const Behaviour before_hang = parsed("interim:102,hang");
    EXPECT_EQ(before_hang.interim, (std::vector<unsigned>{102}));
    EXPECT_EQ(before_hang.action, Action::hang);

    // slow-body, body and status are modifiers, so they combine in one list and leave the action
    // at answer.
    const Behaviour slow = parsed("slow-body:200,body:1000,status:201");
    EXPECT_EQ(slow.slow_body_ms, 200u);
    EXPECT_EQ(slow.body_size, 1000u);
    EXPECT_EQ(slow.action, Action::answer);
    // Without a slow-body item the field tests as false. The rule slow-body:0 is refused, so a
    // zero cannot be asked for.
    EXPECT_FALSE(parsed("default").slow_body_ms);
}

TEST(StandInBehaviourRules, IdleRulesOddBodiesAndUnannouncedCloses) {
    // An empty idle means that no idle rule is left once the whole list has been applied.
    struct Case {
        std::string rules;
        std::optional<IdleRule> idle;
    };
    // Zero milliseconds is valid for an idle rule, unlike for slow-body. A later status item
    // leaves the idle rule alone, but a later default clears it.
    const std::vector<Case> idle_cases = {
        {"idle-close:30", IdleRule{IdleAction::close, 30}},
        {"idle-reset:500", IdleRule{IdleAction::reset, 500}},
        {"idle-stray:0", IdleRule{IdleAction::stray, 0}},
        // One idle rule at a time: the last one named wins.
        {"idle-close:30,idle-stray:40", IdleRule{IdleAction::stray, 40}},
        {"idle-reset:5,status:503", IdleRule{IdleAction::reset, 5}},
        {"idle-close:30,default", std::nullopt},
        {"status:503", std::nullopt},
    };
    for (const Case& entry : idle_cases) {
        // The optionals are compared whole, so a wrong kind, a wrong time and a missing or
        // unexpected rule all fail here.
        EXPECT_EQ(parsed(entry.rules).idle, entry.idle) << entry.rules;
    }
    // An idle rule is not an action: it combines with one, and with the answer's status.
    const Behaviour with_action = parsed("idle-close:30,hang");
    EXPECT_EQ(with_action.action, Action::hang);
    EXPECT_TRUE(with_action.idle);

    // silent-close and connection-close set separate flags. The first closes the connection
    // although the head still offers keep-alive, the second announces the close in the head.
    EXPECT_TRUE(parsed("silent-close").silent_close);
    EXPECT_FALSE(parsed("connection-close").silent_close);
    EXPECT_EQ(parsed("silent-close,idle-close:30").action, Action::answer);

    // The same round trip as for the raw heads: the name that raw_body_name gives must parse back
    // to the value it came from.
    for (const RawBody body :
         {RawBody::huge_chunk_line, RawBody::huge_trailer, RawBody::bad_chunk}) {
        const std::string name(raw_body_name(body));
        ASSERT_FALSE(name.empty());
        const Behaviour behaviour = parsed("raw-body:" + name);
        EXPECT_EQ(behaviour.action, Action::raw_body) << name;
        EXPECT_EQ(behaviour.raw_body, body) << name;
    }
    EXPECT_EQ(parsed("interim-flood").action, Action::interim_flood);
}

// The three bodies are compared with bytes spelled out here, independently of the code that builds
// them. They share one well-formed chunked head, so a client that fails on them fails on the body.
TEST(StandInBehaviourRules, OddBodiesAreOneValidHeadAndTheirBody) {
    constexpr std::string_view HEAD =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: "
        "chunked\r\n\r\n";
    // The long part of both huge bodies is 200 * 1024 = 204800 bytes. The size is repeated here on
    // purpose, so changing it in raw_body_bytes has to be matched in this test.
    constexpr std::size_t ODD_PART_SIZE = std::size_t{200} * 1024;
    // A chunk starts with its size in hexadecimal, and "zz" is not a hexadecimal number, so
    // reading the body fails at its first line.
    EXPECT_EQ(raw_body_bytes(RawBody::bad_chunk), std::string(HEAD) + "zz\r\nnot a chunk\r\n");

    const std::string chunk_line(raw_body_bytes(RawBody::huge_chunk_line));
    // Everything after the semicolon is a chunk extension. The chunk itself is the five bytes of
    // hello, followed by the usual zero chunk and blank line, so only the length of the size line
    // is unusual.
    EXPECT_EQ(chunk_line, std::string(HEAD) + "5;x=" + std::string(ODD_PART_SIZE, 'a') +
                              "\r\nhello\r\n0\r\n\r\n");

    const std::string trailer(raw_body_bytes(RawBody::huge_trailer));
    // The zero chunk ends here without its blank line, because the trailer fields come between the
    // two.
    const std::string start = std::string(HEAD) + "5\r\nhello\r\n0\r\n";
    // With a start position of 0, rfind can only match at the very beginning, which makes it a
    // prefix test that does not search the rest of the long string.
    ASSERT_EQ(trailer.rfind(start, 0), 0u);
    ASSERT_TRUE(trailer.ends_with("aaaa\r\n\r\n"));
    // The section is 200 lines of exactly 1 KiB; only its end is a blank line.
    const std::string section = trailer.substr(start.size(), trailer.size() - start.size() - 2);
    EXPECT_EQ(section.size(), ODD_PART_SIZE);
    EXPECT_EQ(section.find("\r\n\r\n"), std::string::npos);
    // The field numbers run from 10000 to 10199. They all have five digits, which keeps the field
    // names, and with them the lines, equally long.
    EXPECT_EQ(section.rfind("X-Trailer-10000: aaa", 0), 0u);
    EXPECT_NE(section.find("\r\nX-Trailer-10199: aaa"), std::string::npos);
    for (std::size_t line = 0; line < 200; ++line) {
        ASSERT_EQ(section.substr(line * 1024 + 1022, 2), "\r\n") << line;
    }
}

// The one named last wins, whether both stand in one list or in two calls.
TEST(StandInBehaviourRules, StatusAndCycleReplaceEachOther) {
    EXPECT_TRUE(parsed("cycle:200/500,status:503").cycle.empty());
    Behaviour behaviour = parsed("status:503");
    // apply_rules changes the Behaviour it is given and does not start from the defaults, so this
    // cycle lands on top of status:503.
    ASSERT_FALSE(apply_rules("cycle:200/500", behaviour));
    EXPECT_EQ(behaviour.cycle.size(), 2u);
    // The item default undoes what earlier calls set as well: the cycle is empty again and the
    // status is back at 200.
    ASSERT_FALSE(apply_rules("default", behaviour));
    EXPECT_TRUE(behaviour.cycle.empty());
    EXPECT_EQ(behaviour.status, 200u);
}

// A list of rules is applied as a whole or not at all. In "status:503," the first item is valid,
// yet the empty item after the comma refuses the list and 503 must not remain.
TEST(StandInBehaviourRules, InvalidRulesAreRefusedAndChangeNothing) {
    // Most rows are close to a valid rule: an argument missing, one given to an item that takes
    // none, a number just out of range or a range turned around, as in 40-5. A line break in a
    // location is refused because it would start a new header line in the answer.
    const std::vector<std::string> invalid = {
        "",
        "status",
        "status:",
        "status:abc",
        "status:199",  // a 1xx as the final answer would leave the client waiting
        "status:1000",
        "status:503x",
        "cycle:",
        "cycle:200//500",
        "cycle:200/redirect",
        "delay:",
        "delay:-5",
        "delay:40-5",
        "delay:5-",
        "body:",
        "body:-1",
        "hang:1",
        "redirect:200:/x",
        "redirect:307",
        "redirect:307:",
        "redirect-self:404",
        "redirect:299:/x",
        "redirect:400:/x",
        "redirect:302:/x\r\nX-Injected: 1",
        "redirect-endless:304:/x",  // a 304 has no body to make endless
        "redirect-endless:302",
        "redirect-endless:302:",
        "redirect-self:400",
        "cut-head:1",
        "final-101:x",
        "raw-head",
        "raw-head:",
        "raw-head:http3",
        "interim",
        "interim:",
        "interim:101",  // ends HTTP on the connection: final-101 is for that
        "interim:99",
        "interim:200",
        "interim:103/",
        "interim:100,103",  // the comma separates items, and "103" is none
        "interim:100/100/100/100/100/100/100/100/100/100/100/100/100/100/100/100/100",
        "slow-body",
        "slow-body:",
        "slow-body:0",
        "slow-body:x",
        "cycle:200/final-101",
        "hang,close",  // two actions
        "redirect-self:302,malformed",
        "cut-head,final-101",
        "raw-head:http2,redirect:302:/x",
        "teleport",
        "status:503,",
        "idle-close",
        "idle-close:",
        "idle-close:x",
        "idle-reset:-1",
        "idle-stray:1.5",
        "idle-stray:30ms",
        "silent-close:1",
        "raw-body",
        "raw-body:",
        "raw-body:huge",
        "raw-body:huge-head",  // a head, not a body
        "interim-flood:1",
        "cycle:200/interim-flood",
        "raw-body:bad-chunk,hang",
        "interim-flood,final-101",
        "raw-head:http2,raw-body:bad-chunk",
    };
    for (const std::string& rules : invalid) {
        Behaviour behaviour;
        // 201 is neither the default nor set by any row, so a reset shows up as clearly as a
        // half-applied list.
        behaviour.status = 201;
        EXPECT_TRUE(apply_rules(rules, behaviour)) << rules;
        EXPECT_EQ(behaviour.status, 201u) << rules;
    }
}

// Options are applied in order, each on top of what its endpoints already have, so "all" has to
// come first to act as a base for the others.
TEST(StandInOnOption, TargetsOneEndpointOrAllAndLaterOptionsOverride) {
    Behaviours behaviours;
    ASSERT_FALSE(apply_on_option("all=delay:20,status:503", behaviours));
    ASSERT_FALSE(apply_on_option("faucet=status:200", behaviours));
    // The endpoint's value is its index. The lambda captures by reference and returns a copy, so
    // each call sees the options applied so far.
    const auto at = [&](Endpoint endpoint) { return behaviours.at(static_cast<int>(endpoint)); };
    // Only the status is replaced: 503 from "all" becomes 200.
    EXPECT_EQ(at(Endpoint::faucet).status, 200u);
    EXPECT_TRUE(at(Endpoint::faucet).delay);  // kept from "all"
    EXPECT_EQ(at(Endpoint::transactions).status, 503u);
    EXPECT_EQ(at(Endpoint::mixer).status, 503u);
    EXPECT_EQ(at(Endpoint::paas).status, 503u);

    // Three ways to fail: an endpoint that does not exist, an option without an equals sign, and a
    // rule that is refused. The last one names a real endpoint, which must keep its 503.
    EXPECT_TRUE(apply_on_option("ledger=status:500", behaviours));
    EXPECT_TRUE(apply_on_option("faucet", behaviours));
    EXPECT_TRUE(apply_on_option("paas=status:42", behaviours));
    EXPECT_EQ(at(Endpoint::paas).status, 503u);
}

// parse_command_line returns a variant that holds the options, a request for help or for the
// version, or a string with the reason for a refusal.
TEST(StandInCommandLine, DefaultsAndEveryOption) {
    const auto defaults = parse_command_line({});
    ASSERT_TRUE(std::holds_alternative<Options>(defaults));
    const Options& plain = std::get<Options>(defaults);
    EXPECT_EQ(plain.bind_address, "127.0.0.1");
    EXPECT_EQ(plain.port, 8080);
    EXPECT_EQ(plain.threads, 1u);
    EXPECT_TRUE(plain.log_file.empty());

    // Both spellings are mixed: the value as the next argument and the value after an equals sign.
    // In --on=paas=status:429 the first equals sign ends the option's name and the second
    // separates the endpoint from its rules.
    const auto full = parse_command_line({"--bind", "0.0.0.0", "--port=0", "--threads", "2",
                                          "--ready-file", "r", "--log=l", "--stats-file", "s",
                                          "--on", "mixer=hang", "--on=paas=status:429"});
    // The reason is read only when the assertion fails, since gtest evaluates a streamed message
    // only then; on success std::get would throw because the variant holds no string.
    ASSERT_TRUE(std::holds_alternative<Options>(full)) << std::get<std::string>(full);
    const Options& options = std::get<Options>(full);
    EXPECT_EQ(options.bind_address, "0.0.0.0");
    // Port 0 is valid and passed on unchanged; by convention it asks the system for a free port.
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.threads, 2u);
    EXPECT_EQ(options.ready_file, "r");
    EXPECT_EQ(options.log_file, "l");
    EXPECT_EQ(options.stats_file, "s");
    EXPECT_EQ(options.behaviours.at(static_cast<int>(Endpoint::mixer)).action, Action::hang);
    EXPECT_EQ(options.behaviours.at(static_cast<int>(Endpoint::paas)).status, 429u);

    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse_command_line({"--help"})));
    EXPECT_TRUE(std::holds_alternative<VersionRequested>(parse_command_line({"--version"})));
    // Either request ends the parsing: what follows it is not looked at.
    EXPECT_TRUE(std::holds_alternative<VersionRequested>(
        parse_command_line({"--port", "0", "--version", "--frobnicate"})));
}

// The rows cover values out of range, such as 65536, one above the highest port, as well as
// missing values, unknown options, positional arguments and rules that --on refuses.
TEST(StandInCommandLine, InvalidLinesGiveAReason) {
    const std::vector<std::vector<std::string>> invalid = {
        {"--port", "65536"},      {"--port", "-1"},       {"--port"},
        {"--threads", "0"},       {"--threads", "x"},     {"--frobnicate"},
        {"positional"},           {"--on", "faucet=nap"}, {"--on"},
        {"--on", "nowhere=hang"},
    };
    for (const auto& arguments : invalid) {
        const auto result = parse_command_line(arguments);
        // Asserted because std::get below throws if the line was accepted after all.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << arguments.front();
        EXPECT_FALSE(std::get<std::string>(result).empty());
    }
}

// The list is kept by hand: an item added to the grammar needs its line here before a gap in the
// usage text is noticed.
TEST(StandInCommandLine, UsageDocumentsTheGrammar) {
    const std::string usage = usage_text();
    for (const char* word : {"--on ENDPOINT=RULES",
                             "cycle:",
                             "delay:MIN-MAX",
                             "endless-body",
                             "redirect-self:CODE",
                             "connection-close",
                             "/__stand_in/stats",
                             "slow-body:MS",
                             "interim:C1/C2/...",
                             "cut-head",
                             "final-101",
                             "raw-head:NAME",
                             "http2",
                             "bad-status",
                             "conflicting-length",
                             "bad-length",
                             "huge-head",
                             "redirect:CODE:LOCATION",
                             "redirect-endless:CODE:LOCATION",
                             "silent-close",
                             "idle-close:MS",
                             "idle-reset:MS",
                             "idle-stray:MS",
                             "raw-body:NAME",
                             "huge-chunk-line",
                             "huge-trailer",
                             "bad-chunk",
                             "interim-flood"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace stand_in
