#include "ratio_interval.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "spread.hpp"

namespace tps {

namespace {

// One resample's median. The index is the generator's output modulo the count: for sets of
// runs (a few dozen at most) the bias of that against a 64-bit generator is far below
// anything measurable, and unlike std::uniform_int_distribution, whose algorithm each
// standard library chooses, it gives the same draws everywhere.
double resampled_median(const std::vector<double>& values, std::mt19937_64& generator,
                        std::vector<double>& scratch) {
    scratch.resize(values.size());
    for (double& value : scratch) {
        value = values[generator() % values.size()];
    }
    return median_of(scratch);
}

}  // namespace

std::string_view verdict_text(Verdict verdict) {
    switch (verdict) {
        case Verdict::better:
            return "better";
        case Verdict::worse:
            return "worse";
        case Verdict::no_change:
            return "no change";
        case Verdict::no_interval:
            return "no interval";
    }
    return "?";
}

double ratio_of(double candidate, double baseline) {
    if (baseline == 0) {
        return candidate == 0 ? 1.0 : std::numeric_limits<double>::infinity();
    }
    return candidate / baseline;
}

double interval_level_for(std::size_t figures) {
    return 1.0 - (1.0 - FAMILY_LEVEL) / static_cast<double>(std::max<std::size_t>(figures, 1));
}

std::optional<RatioInterval> ratio_interval(const std::vector<double>& baseline,
                                            const std::vector<double>& candidate, double level) {
    if (baseline.size() < MIN_RUNS_FOR_INTERVAL || candidate.size() < MIN_RUNS_FOR_INTERVAL) {
        return std::nullopt;
    }
    std::mt19937_64 generator(BOOTSTRAP_SEED);
    std::vector<double> scratch;
    std::vector<double> ratios(BOOTSTRAP_RESAMPLES);
    for (double& ratio : ratios) {
        const double base = resampled_median(baseline, generator, scratch);
        ratio = ratio_of(resampled_median(candidate, generator, scratch), base);
    }
    std::sort(ratios.begin(), ratios.end());
    const double last = static_cast<double>(ratios.size() - 1);
    const auto at = [&](double p) {
        return ratios[static_cast<std::size_t>(std::clamp(std::round(p * last), 0.0, last))];
    };
    return RatioInterval{at((1 - level) / 2), at((1 + level) / 2)};
}

Verdict verdict_of(const std::optional<RatioInterval>& interval, bool higher_is_better) {
    if (!interval) {
        return Verdict::no_interval;
    }
    if (interval->low > 1) {
        return higher_is_better ? Verdict::better : Verdict::worse;
    }
    if (interval->high < 1) {
        return higher_is_better ? Verdict::worse : Verdict::better;
    }
    return Verdict::no_change;
}

double worse_by_percent(double ratio, bool higher_is_better) {
    return (higher_is_better ? 1 - ratio : ratio - 1) * 100;
}

}  // namespace tps
