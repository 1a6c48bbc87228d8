/*
 * Lays a finished comparison out as fixed-width text, with one layout for a single set and another
 * for two. Each layout builds one string from top to bottom: the lines naming the sets, then for
 * each test a heading, a column header and one row per figure. The statistics are read ready-made
 * from the comparison, and a missing spread, ratio or interval is shown as "-". Column widths are
 * literals repeated in the header and in the rows, so both have to be changed together.
 */
#include "text_output.hpp"

#include <cstddef>
#include <string_view>

#include "number_text.hpp"

namespace tps {

namespace {

// Longer text is never cut: it pushes the rest of its row along. The test also keeps the unsigned
// subtraction from wrapping round. The width counts bytes, so "12" at width 5 gets three spaces in
// front.
std::string padded_left(std::string_view text, std::size_t width) {
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + std::string(text);
}

std::string padded_right(std::string_view text, std::size_t width) {
    return std::string(text) + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// The brackets appear only when the figure has a unit, so that a unitless one does not end in "
// ()".
std::string titled(Figure figure) {
    const std::string_view unit = figure_unit(figure);
    return std::string(figure_title(figure)) + (unit.empty() ? "" : " (" + std::string(unit) + ")");
}

std::string range_text(double low, double high) {
    return figure_text(low) + "-" + figure_text(high);
}

// The role brings its own spacing, which lines up the two set lines, and is empty for a single
// set. Two runs from sources a and b give "2 runs (a, b)".
std::string set_line(const char* role, const RunSet& set) {
    std::string sources;
    for (const std::string& source : set.sources) {
        sources += (sources.empty() ? "" : ", ") + source;
    }
    return std::string(role) + std::to_string(set.runs.size()) +
           (set.runs.size() == 1 ? " run" : " runs") + " (" + sources + ")\n";
}

bool any_without_interval(const Comparison& comparison) {
    for (const TestResult& test : comparison.tests) {
        for (const FigureResult& result : test.figures) {
            if (!result.interval) {
                return true;
            }
        }
    }
    return false;
}

std::string one_set_text(const Comparison& comparison) {
    std::string text = set_line("", *comparison.sets.front());
    for (const TestResult& test : comparison.tests) {
        text += "\nTest " + std::to_string(test.number) + ": " + test.name + "\n";
        text += "  " + padded_right("figure", 17) + padded_left("runs", 5) +
                padded_left("median", 10) + padded_left("min-max", 20) +
                padded_left("IQR (Q1-Q3)", 20) + "\n";
        for (const FigureResult& result : test.figures) {
            const FigureOverSet& over = result.sets.front();
            text += "  " + padded_right(titled(result.figure), 17) +
                    padded_left(std::to_string(over.values.size()), 5);
            if (over.spread) {
                const Spread& spread = *over.spread;
                text += padded_left(figure_text(spread.median), 10) +
                        padded_left(range_text(spread.min, spread.max), 20) +
                        padded_left(range_text(spread.q1, spread.q3), 20);
            } else {
                // Without a spread the row stops after this column; min-max and the quartiles are
                // left out.
                text += padded_left("-", 10);
            }
            text += "\n";
        }
    }
    return text;
}

std::string two_sets_text(const Comparison& comparison) {
    std::string text =
        set_line("baseline:  ", *comparison.sets[0]) + set_line("candidate: ", *comparison.sets[1]);
    // The level is a fraction, so 0.99 is scaled to 99 before it is formatted.
    const std::string level = figure_text(comparison.level * 100) + "%";
    text += "ratio: candidate median / baseline median; interval: bootstrap, " +
            figure_text(FAMILY_LEVEL * 100) + "% for all " +
            std::to_string(comparison.tests.size() * ALL_FIGURES.size()) + " figures together (" +
            level + " each)\n";
    for (const TestResult& test : comparison.tests) {
        text += "\nTest " + std::to_string(test.number) + ": " + test.name + "\n";
        text += "  " + padded_right("figure", 17) + padded_left("baseline (IQR)", 28) +
                padded_left("candidate (IQR)", 28) + padded_left("ratio", 8) +
                padded_left("interval", 15) + "  verdict\n";
        for (const FigureResult& result : test.figures) {
            text += "  " + padded_right(titled(result.figure), 17);
            for (const FigureOverSet& over : result.sets) {
                std::string cell = "-";
                if (over.spread) {
                    cell = figure_text(over.spread->median) + " (" +
                           range_text(over.spread->q1, over.spread->q3) + ")";
                    // The address difference is this set's index, so `result.sets` must be in the
                    // order of `comparison.sets`. The count is added only when some runs lack the
                    // figure: 4 values from 5 runs add " n=4".
                    if (over.values.size() !=
                        comparison.sets[&over - result.sets.data()]->runs.size()) {
                        cell += " n=" + std::to_string(over.values.size());
                    }
                }
                text += padded_left(cell, 28);
            }
            text += padded_left(result.ratio ? ratio_text(*result.ratio) : "-", 8);
            text += padded_left(result.interval ? ratio_text(result.interval->low) + "-" +
                                                      ratio_text(result.interval->high)
                                                : "-",
                                15);
            text += "  " + std::string(verdict_text(result.verdict)) + "\n";
        }
    }
    // One missing interval in any test is enough for the note, which is given once below all the
    // tables.
    if (any_without_interval(comparison)) {
        text += "\nNo interval can be given where a set has fewer than " +
                std::to_string(MIN_RUNS_FOR_INTERVAL) + " runs with the figure.\n";
    }
    return text;
}

}  // namespace

// Anything but one set goes to the two-set layout, which reads sets[0] and sets[1], so a
// comparison must hold one set or two.
std::string comparison_text(const Comparison& comparison) {
    return comparison.sets.size() == 1 ? one_set_text(comparison) : two_sets_text(comparison);
}

}  // namespace tps
