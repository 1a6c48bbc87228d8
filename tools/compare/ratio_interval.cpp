#include "ratio_interval.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "spread.hpp"

namespace tps {

namespace {

// One resample's median, from the values sorted once: a resample is how often each sorted
// position is drawn, and its median lies where those counts pass the middle. That spares
// sorting every resample, which is most of a comparison's time. A position is the
// generator's output modulo the count: for sets of runs (a few dozen at most) the bias of that
// against a 64-bit generator is far below anything measurable, and unlike
// std::uniform_int_distribution, whose algorithm each standard library chooses, it draws the
// same everywhere.
double resampled_median(const std::vector<double>& sorted, std::mt19937_64& generator,
                        std::vector<std::size_t>& drawn) {
    const std::size_t count = sorted.size();
    drawn.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        ++drawn[generator() % count];
    }
    // The median is the mean of the values of rank (count - 1) / 2 and count / 2, counted
    // from 0: one and the same value for an odd count.
    const std::size_t lower_rank = (count - 1) / 2;
    const std::size_t upper_rank = count / 2;
    std::size_t passed = 0;
    std::optional<double> lower;
    for (std::size_t position = 0; position < count; ++position) {
        passed += drawn[position];
        if (!lower && passed > lower_rank) {
            lower = sorted[position];
        }
        if (passed > upper_rank) {
            return lower_rank == upper_rank ? *lower : (*lower + sorted[position]) / 2;
        }
    }
    return sorted.back();  // not reached: the counts add up to count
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
    std::vector<double> base_sorted = baseline;
    std::vector<double> candidate_sorted = candidate;
    std::sort(base_sorted.begin(), base_sorted.end());
    std::sort(candidate_sorted.begin(), candidate_sorted.end());
    std::mt19937_64 generator(BOOTSTRAP_SEED);
    std::vector<std::size_t> drawn;
    std::vector<double> ratios(BOOTSTRAP_RESAMPLES);
    for (double& ratio : ratios) {
        const double base = resampled_median(base_sorted, generator, drawn);
        ratio = ratio_of(resampled_median(candidate_sorted, generator, drawn), base);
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
