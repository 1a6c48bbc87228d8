/*
 * Draws a comparison as an SVG file by way of gnuplot. plot_script builds the whole script as
 * text, with the data inline, and calls panel for the TPS and P99 figures of each test. draw_svg
 * writes that script to a temporary file, runs gnuplot on it, waits for it to end and removes the
 * file. A set's number, counted from 1, serves as its x position and its colour throughout the
 * script.
 */
#include "svg_plot.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "number_text.hpp"

namespace tps {

namespace {

// A gnuplot string in single quotes, where only a doubled quote is special.
std::string gnuplot_string(const std::string& text) {
    // The text "it's" comes out as 'it''s'. Test names and the output path pass through here, so a
    // quote in them cannot end the string early.
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// One panel: a set's runs at x = 1, 2, ... spread sideways a little so that equal values
// stay visible, and its median as a bar across them.
std::string panel(const TestResult& test, const FigureResult& result, const std::string& block) {
    // The points and the medians are two inline data blocks, told apart by the last letter: the
    // block "t1tps" gives $t1tpsp and $t1tpsm. The name must be a valid gnuplot identifier.
    std::string points = "$" + block + "p << EOD\n";
    std::string medians = "$" + block + "m << EOD\n";
    for (std::size_t s = 0; s < result.sets.size(); ++s) {
        const FigureOverSet& over = result.sets[s];
        const double centre = static_cast<double>(s + 1);
        const double count = static_cast<double>(over.values.size());
        for (std::size_t i = 0; i < over.values.size(); ++i) {
            // The runs are spread evenly from 0.18 left of the centre to 0.18 right of it, in
            // their stored order: three runs sit at -0.18, 0 and 0.18. A single run stays in the
            // centre, which also avoids dividing by zero.
            const double offset =
                count > 1 ? (static_cast<double>(i) / (count - 1) - 0.5) * 0.36 : 0;
            points += fixed_text(centre + offset, 4) + " " + fixed_text(over.values[i], 3) + " " +
                      std::to_string(s + 1) + "\n";
        }
        if (over.spread) {
            medians += fixed_text(centre - 0.3, 2) + " " + fixed_text(over.spread->median, 3) +
                       " 0.6 0 " + std::to_string(s + 1) + "\n";
        }
    }
    points += "EOD\n";
    medians += "EOD\n";
    const std::string_view unit = figure_unit(result.figure);
    const std::string label = std::string(figure_title(result.figure)) +
                              (unit.empty() ? "" : " (" + std::string(unit) + ")");
    std::string title = "Test " + std::to_string(test.number) + ": " + test.name + " - " + label;
    if (result.ratio) {
        title += ": ratio " + ratio_text(*result.ratio) + ", " +
                 std::string(verdict_text(result.verdict));
    }
    std::string text = points + medians;
    // With noenhanced, gnuplot prints characters such as '_' and '^' as they are instead of
    // reading them as markup for subscripts and superscripts.
    text += "set title " + gnuplot_string(title) + " noenhanced\n";
    text += "set ylabel " + gnuplot_string(label) + " noenhanced\n";
    // "lc variable" takes the colour from the last column used, here the set's number, which
    // selects one of the line types that plot_script defines. "nohead" turns the vectors into
    // plain bars.
    text += "plot $" + block + "p using 1:2:3 with points pt 7 ps 0.7 lc variable, $" + block +
            "m using 1:2:3:4:5 with vectors nohead lw 3 lc variable\n";
    return text;
}

}  // namespace

std::string plot_script(const Comparison& comparison, const std::string& svg_path) {
    // Anything but two sets is drawn as a single one from sets[0], so the comparison must hold at
    // least one set.
    const bool two = comparison.sets.size() == 2;
    std::string heading;
    if (two) {
        heading = "baseline (" + std::to_string(comparison.sets[0]->runs.size()) +
                  " runs) and candidate (" + std::to_string(comparison.sets[1]->runs.size()) +
                  " runs)";
    } else {
        heading = std::to_string(comparison.sets[0]->runs.size()) + " runs";
    }
    heading += two ? ": a point per run, a bar at each set's median"
                   : ": a point per run, a bar at their median";
    const std::size_t rows = comparison.tests.size();
    std::string script;
    // The height grows with the tests, 300 for each row and 60 more for the heading: three tests
    // give 960.
    script += "set terminal svg size 960," + std::to_string(60 + rows * 300) +
              " dynamic font 'sans,12' background '#ffffff'\n";
    script += "set output " + gnuplot_string(svg_path) + "\n";
    script += "set linetype 1 lc rgb '#1f5fa8'\nset linetype 2 lc rgb '#d9661a'\n";
    // The y axis starts at 0, so the heights of points can be compared as proportions.
    script += "set key off\nset grid ytics lc rgb '#dddddd'\nset yrange [0:*]\n";
    // Room above the highest point, which would otherwise sit on the frame.
    script += "set offsets 0, 0, graph 0.08, 0\n";
    script += "set xrange [0.4:" + std::string(two ? "2.6" : "1.6") + "]\n";
    script += two ? "set xtics ('baseline' 1, 'candidate' 2)\n" : "set xtics ('runs' 1)\n";
    // One row per test and two columns, which fits the two figures drawn for each test below.
    // Drawing a third figure would need a third column, or the panels would no longer line up with
    // their tests.
    script += "set multiplot layout " + std::to_string(rows) + ",2 title " +
              gnuplot_string(heading) + " noenhanced\n";
    for (const TestResult& test : comparison.tests) {
        for (const FigureResult& result : test.figures) {
            if (result.figure == Figure::tps || result.figure == Figure::p99) {
                script += panel(
                    test, result,
                    "t" + std::to_string(test.number) + std::string(figure_key(result.figure)));
            }
        }
    }
    // Setting an empty output makes gnuplot finish and close the SVG file.
    script += "unset multiplot\nset output\n";
    return script;
}

Result<Done> draw_svg(const Comparison& comparison, const std::string& svg_path) {
    std::string script_path =
        (std::filesystem::temp_directory_path() / "tps_compare-XXXXXX.gp").string();
    // mkstemps writes the chosen name over the six X's, so it needs a writable buffer that ends in
    // a null character. The 3 is the length of the suffix ".gp", which it leaves in place.
    std::vector<char> name(script_path.begin(), script_path.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), 3);
    if (fd < 0) {
        return Error{std::string("cannot make the plot's script: ") + std::strerror(errno), {}};
    }
    // Only the name is needed from here on: the file now exists, and the stream below opens it
    // again by that name.
    close(fd);
    script_path = name.data();
    {
        std::ofstream out(script_path);
        out << plot_script(comparison, svg_path);
        // Flushing before the test brings out a late write error, such as a full disk, so that
        // gnuplot is not run on half a script.
        if (!out.flush()) {
            std::filesystem::remove(script_path);
            return Error{"cannot write the plot's script " + script_path, {}};
        }
    }
    // A writable array, because argv holds char* and a string literal could not be put there.
    // posix_spawnp looks the program up in PATH, with no shell in between.
    char program[] = "gnuplot";
    std::vector<char*> argv = {program, script_path.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ);
    int status = 0;
    if (spawned == 0) {
        // A signal can interrupt the wait, which is then taken up again; otherwise the script
        // could be removed while gnuplot is still reading it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Done before either check below, so that a failure leaves no temporary file behind.
    std::filesystem::remove(script_path);
    if (spawned != 0) {
        // posix_spawnp returns its error number instead of setting errno.
        return Error{std::string("cannot run gnuplot: ") + std::strerror(spawned) +
                         " (Debian's gnuplot-nox has it)",
                     {}};
    }
    // Covers a gnuplot that was ended by a signal as well as one that returned an error. Where a
    // failed start shows up only as exit status 127 of the child, that is caught here too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Error{"gnuplot failed to draw " + svg_path, {}};
    }
    return Done{};
}

}  // namespace tps
