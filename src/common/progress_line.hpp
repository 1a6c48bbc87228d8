#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tps {

// One line on standard error that shows where a run is, kept only while standard error is a
// terminal (looked at once, when first asked): the phase, its requests done of its total, the
// failures so far and the phase's elapsed time, redrawn at most four times a second by a
// thread of its own. With standard error anything else, nothing at all is written. Standard
// output never sees it: print() erases the line before writing, and the line comes back at
// the next redraw. The line is gone when the process exits normally.

// Starts showing `phase`, which sends `total` requests; none is done yet.
void progress_begin(std::string_view phase, std::uint64_t total);

// One request of the current phase has its outcome. Safe from any thread: two atomic
// increments, no lock, no allocation.
void progress_outcome(bool succeeded);

// The current phase is over: the line is erased until the next one begins.
void progress_end();

// Whether the line is shown at all, so that a caller can skip work done only for it.
bool progress_shown();

// Erases the line if it is drawn, then calls `write` with the line kept off the terminal until
// it returns: for print(), so that standard output never lands after a half-drawn line.
void progress_erased_while(const std::function<void()>& write);

// Writes `note` and a line end to standard error, where the line is shown and only there;
// the line comes back at the next redraw.
void progress_note(std::string_view note);

// Erases the line if it is drawn. For fatal_stop(), before its report.
void progress_erase();

// The line's text: "PHASE: DONE/TOTAL done, FAILED failed, S.S s".
std::string progress_text(std::string_view phase, std::uint64_t done, std::uint64_t total,
                          std::uint64_t failed, std::chrono::steady_clock::duration elapsed);

}  // namespace tps
