#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tps {

// How the change of one figure between two sets of runs is judged: the ratio of the
// candidate's median to the baseline's, with a percentile bootstrap interval around it.
//
// Why a bootstrap, and not the Hodges-Lehmann interval: the figure printed is the ratio of
// the two medians, and the bootstrap gives an interval for exactly that ratio without
// assuming that the candidate's runs are the baseline's shifted or scaled. Runs against a
// fast node are not that: their TPS is skewed and often falls into two clusters, and a
// slower node changes the shape of the spread as well as its place. Hodges-Lehmann's interval
// is for a shift between two otherwise equal distributions, and with 3 runs a set it cannot
// reach 95 % at all (its smallest two-sided p is 0.1), where a bootstrap still gives one. A
// fixed seed makes the interval a function of the runs alone: the same runs, the same
// verdict, in CI as on a desk. Its weakness is that with few runs a percentile bootstrap is
// narrower than its nominal level; the level is therefore taken for all the figures of a
// comparison together (see interval_level_for).
inline constexpr std::size_t MIN_RUNS_FOR_INTERVAL = 3;  // per set
inline constexpr std::size_t BOOTSTRAP_RESAMPLES = 10000;
inline constexpr std::uint64_t BOOTSTRAP_SEED = 20261218;
inline constexpr double FAMILY_LEVEL = 0.95;

// An interval for the ratio candidate / baseline of the two medians.
struct RatioInterval {
    double low{};
    double high{};
};

enum class Verdict {
    better,
    worse,
    no_change,    // the interval holds 1: no change beyond the noise
    no_interval,  // a set has fewer than MIN_RUNS_FOR_INTERVAL runs with the figure
};

std::string_view verdict_text(Verdict verdict);  // "better", "worse", "no change", "no interval"

// candidate / baseline, with 0 / 0 = 1 (both nothing) and x / 0 = infinity.
double ratio_of(double candidate, double baseline);

// The level each interval is given so that, when `figures` intervals are made at once, all
// of them hold together with probability FAMILY_LEVEL (Bonferroni): 1 - 0.05 / figures. A
// comparison of two sets of the benchmark's runs looks at 18 figures. Of 200 random splits of
// 30 runs against the same node (tests/data/series/instant) into two sets of 10, 18 had some
// figure called changed at 95 % each; at 1 - 0.05 / 18 each, 1 did.
double interval_level_for(std::size_t figures);

// The percentile bootstrap interval at `level` (0 < level < 1) for the ratio of the medians:
// BOOTSTRAP_RESAMPLES times, each set is resampled with replacement (a random generator
// seeded with BOOTSTRAP_SEED) and the ratio of the resamples' medians kept; the interval runs
// from the (1 - level) / 2 to the (1 + level) / 2 quantile of those ratios. Nothing when a set
// has fewer than MIN_RUNS_FOR_INTERVAL values.
std::optional<RatioInterval> ratio_interval(const std::vector<double>& baseline,
                                            const std::vector<double>& candidate, double level);

// better or worse when the interval lies wholly on one side of 1 (which side is better
// depends on the figure), no change when it holds 1, no interval without one.
Verdict verdict_of(const std::optional<RatioInterval>& interval, bool higher_is_better);

// How much worse the candidate is, in percent, from the ratio of the medians: the ratio's
// rise for a figure where lower is better, its fall otherwise. Negative when it is better.
double worse_by_percent(double ratio, bool higher_is_better);

}  // namespace tps
