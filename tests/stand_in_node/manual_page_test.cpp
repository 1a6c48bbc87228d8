// The stand-in's manual page against its --help text: the page's BEHAVIOURS section must list
// the rules the help lists, in the same order and with the same arguments, give the same code
// ranges, and quote evenly. The help text is what the program parses against, so it is the
// reference; the page is read from its roff source with the few requests and escapes it uses.
#include "behaviour.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace stand_in {
namespace {

constexpr const char* MANUAL_PAGE = TPS_SOURCE_DIR "/man/tps_stand_in_node.1";

// One rule as a text describes it: its head ("redirect:CODE:LOCATION") and what follows it.
struct Rule {
    std::string head;
    std::string text;
    std::vector<std::string> variants;  // the NAMEs of raw-head:NAME and the like
};

std::string collapsed(const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// The rules of the help's grammar: a head is a line's first word after exactly four spaces.
std::vector<Rule> help_rules() {
    std::vector<Rule> rules;
    const std::regex head_line(R"(^    ([a-z][^ ]*) *(.*)$)");
    const std::regex continued(R"(^     +(.*)$)");
    const std::regex variant(R"(^ {29}([a-z][a-z0-9-]*)  .*$)");
    std::string grammar(behaviour_grammar());
    std::size_t start = 0;
    bool in_rule = false;
    while (start < grammar.size()) {
        const std::size_t end = grammar.find('\n', start);
        const std::string line = grammar.substr(start, end - start);
        start = end == std::string::npos ? grammar.size() : end + 1;
        std::smatch match;
        if (std::regex_match(line, match, head_line)) {
            rules.push_back({match[1], match[2], {}});
            in_rule = true;
        } else if (in_rule && std::regex_match(line, match, continued)) {
            std::smatch name;
            if (std::regex_match(line, name, variant)) {
                rules.back().variants.push_back(name[1]);
            }
            (rules.back().text += ' ') += match[1].str();
        } else {
            in_rule = false;
        }
    }
    return rules;
}

// A roff line's text: the escapes the page uses made plain.
std::string plain(std::string text) {
    const std::pair<const char*, const char*> escapes[] = {
        {R"(\-)", "-"}, {R"(\(dq)", "\""}, {R"(\(rs)", "\\"}, {R"(\e)", "\\"},
        {R"(\fI)", ""}, {R"(\fB)", ""},    {R"(\fR)", ""},    {R"(\fP)", ""},
    };
    for (const auto& [from, to] : escapes) {
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + std::string_view(to).size())) {
            text.replace(at, std::string_view(from).size(), to);
        }
    }
    return text;
}

// A roff line as text: a font request's arguments joined (with spaces for .B and .I, without
// for the alternating ones such as .BI), other lines as they are. `unterminated` is set when
// an argument opens a quote it does not close: roff takes the rest of the line and drops the
// quote, so what the reader sees has one quote fewer than the writer meant.
std::string line_text(const std::string& line, bool& unterminated) {
    if (!line.starts_with('.')) {
        return plain(line);
    }
    const std::size_t space = line.find(' ');
    const std::string request = line.substr(1, space == std::string::npos ? line.npos : space - 1);
    if (space == std::string::npos || request == "\\\"") {
        return "";
    }
    std::vector<std::string> arguments;
    const std::string rest = line.substr(space + 1);
    for (std::size_t i = 0; i < rest.size();) {
        if (rest[i] == ' ') {
            ++i;
        } else if (rest[i] == '"') {
            const std::size_t close = rest.find('"', i + 1);
            unterminated = unterminated || close == std::string::npos;
            arguments.push_back(
                rest.substr(i + 1, close == std::string::npos ? close : close - i - 1));
            i = close == std::string::npos ? rest.size() : close + 1;
        } else {
            const std::size_t end = rest.find(' ', i);
            arguments.push_back(rest.substr(i, end == std::string::npos ? end : end - i));
            i = end == std::string::npos ? rest.size() : end;
        }
    }
    const std::string separator = request == "B" || request == "I" ? " " : "";
    std::string text;
    for (const std::string& argument : arguments) {
        (text += text.empty() ? "" : separator) += plain(argument);
    }
    return text;
}

std::string manual_page_source() {
    std::ifstream file(MANUAL_PAGE);
    EXPECT_TRUE(file) << MANUAL_PAGE;
    return {std::istreambuf_iterator<char>(file), {}};
}

// The rules of the page's BEHAVIOURS section: each .TP's tag and the text up to the next
// paragraph.
std::vector<Rule> manual_rules(const std::string& source, std::vector<std::string>& faults) {
    std::vector<Rule> rules;
    const std::size_t section = source.find(".SH BEHAVIOURS\n");
    if (section == std::string::npos) {
        faults.emplace_back("no BEHAVIOURS section");
        return rules;
    }
    std::size_t start = section + 1;
    enum class State { outside, tag, text } state = State::outside;
    while (start < source.size()) {
        const std::size_t end = source.find('\n', start);
        const std::string line = source.substr(start, end - start);
        start = end == std::string::npos ? source.size() : end + 1;
        if (line.starts_with(".SH") && !line.starts_with(".SH BEHAVIOURS")) {
            break;
        }
        if (line == ".TP") {
            state = State::tag;
            continue;
        }
        if (line.starts_with(".SS") || line == ".PP") {
            state = State::outside;
            continue;
        }
        bool unterminated = false;
        const std::string text = line_text(line, unterminated);
        if (state == State::tag) {
            rules.push_back({text, "", {}});
            state = State::text;
        } else if (state == State::text && !text.empty()) {
            (rules.back().text += ' ') += text;
        }
    }
    return rules;
}

TEST(StandInManualPage, DescribesEveryRuleAsTheHelpDoes) {
    const std::vector<Rule> help = help_rules();
    ASSERT_GT(help.size(), 20U) << "the help's grammar was not read";
    std::vector<std::string> faults;
    const std::vector<Rule> page = manual_rules(manual_page_source(), faults);
    EXPECT_EQ(faults, std::vector<std::string>{});

    const auto heads = [](const std::vector<Rule>& rules) {
        std::vector<std::string> names(rules.size());
        std::transform(rules.begin(), rules.end(), names.begin(),
                       [](const Rule& rule) { return rule.head; });
        return names;
    };
    EXPECT_EQ(heads(page), heads(help));

    // Every code range and every named variant the help gives a rule, the page gives it too.
    const std::regex range(R"(\d{3}-\d{3}( but \d{3})?)");
    for (const Rule& rule : help) {
        const auto on_page = std::find_if(page.begin(), page.end(),
                                          [&](const Rule& r) { return r.head == rule.head; });
        if (on_page == page.end()) {
            continue;
        }
        const std::string page_text = collapsed(on_page->text);
        const std::string help_text = collapsed(rule.text);
        for (std::sregex_iterator it(help_text.begin(), help_text.end(), range), last; it != last;
             ++it) {
            EXPECT_NE(page_text.find(it->str()), std::string::npos)
                << rule.head << ": the help gives " << it->str() << "; the page: " << page_text;
        }
        for (const std::string& name : rule.variants) {
            EXPECT_TRUE(std::regex_search(page_text, std::regex("(^| )" + name + " ")))
                << rule.head << ": the help names " << name << "; the page: " << page_text;
        }
        EXPECT_EQ(std::count(page_text.begin(), page_text.end(), '"') % 2, 0)
            << rule.head << ": unbalanced quotes on the page: " << page_text;
    }
}

TEST(StandInManualPage, NoRequestOpensAQuoteItDoesNotClose) {
    const std::string source = manual_page_source();
    std::size_t start = 0;
    for (int number = 1; start < source.size(); ++number) {
        const std::size_t end = source.find('\n', start);
        const std::string line = source.substr(start, end - start);
        start = end == std::string::npos ? source.size() : end + 1;
        bool unterminated = false;
        line_text(line, unterminated);
        EXPECT_FALSE(unterminated) << MANUAL_PAGE << ":" << number << ": " << line;
    }
}

}  // namespace
}  // namespace stand_in
