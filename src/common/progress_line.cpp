#include "common/progress_line.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tps {
namespace {

// A few times a second: enough to see a run move, too few to cost the run anything.
constexpr std::chrono::milliseconds REDRAW_INTERVAL{250};
// Back to the line's start, then clear to its end.
constexpr std::string_view ERASE = "\r\033[K";

struct ProgressLine {
    std::mutex mutex;  // over everything below but the counters, and over writes to stderr
    std::condition_variable wake;
    bool shown = false;  // standard error is a terminal; decided at the first phase
    bool decided = false;
    bool active = false;  // a phase is running
    bool drawn = false;   // the line is on the screen
    bool stopping = false;
    std::string phase;
    std::uint64_t total = 0;
    std::chrono::steady_clock::time_point started;
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> failed{0};
    std::thread redrawer;

    ProgressLine() = default;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (redrawer.joinable()) {
            redrawer.join();
        }
        erase_locked();
    }

    void write_stderr(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
            if (written <= 0) {
                return;  // the line is a courtesy; a terminal that cannot take it loses it
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    // Whether standard error is a terminal, looked at once; the redrawing thread starts then.
    void decide_locked() {
        if (decided) {
            return;
        }
        decided = true;
        shown = ::isatty(STDERR_FILENO) == 1;
        if (shown) {
            redrawer = std::thread([this] { redraw_until_stopped(); });
        }
    }

    void erase_locked() {
        if (drawn) {
            write_stderr(ERASE);
            drawn = false;
        }
    }

    void draw_locked() {
        std::string line(ERASE);
        line += progress_text(phase, done.load(std::memory_order_relaxed), total,
                              failed.load(std::memory_order_relaxed),
                              std::chrono::steady_clock::now() - started);
        write_stderr(line);
        drawn = true;
    }

    // progress_begin draws the first state of a phase itself; this draws the ones after.
    void redraw_until_stopped() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait_for(lock, REDRAW_INTERVAL);
            if (stopping) {
                return;
            }
            if (active) {
                draw_locked();
            }
        }
    }
};

ProgressLine& line() {
    static ProgressLine progress;
    return progress;
}

}  // namespace

void progress_begin(std::string_view phase, std::uint64_t total) {
    ProgressLine& progress = line();
    const std::lock_guard lock(progress.mutex);
    progress.decide_locked();
    if (!progress.shown) {
        return;
    }
    progress.phase = std::string(phase);
    progress.total = total;
    progress.done.store(0, std::memory_order_relaxed);
    progress.failed.store(0, std::memory_order_relaxed);
    progress.started = std::chrono::steady_clock::now();
    progress.active = true;
    progress.draw_locked();
}

void progress_outcome(bool succeeded) {
    ProgressLine& progress = line();
    progress.done.fetch_add(1, std::memory_order_relaxed);
    if (!succeeded) {
        progress.failed.fetch_add(1, std::memory_order_relaxed);
    }
}

void progress_end() {
    ProgressLine& progress = line();
    const std::lock_guard lock(progress.mutex);
    progress.active = false;
    progress.erase_locked();
}

bool progress_shown() {
    ProgressLine& progress = line();
    const std::lock_guard lock(progress.mutex);
    progress.decide_locked();
    return progress.shown;
}

void progress_erased_while(const std::function<void()>& write) {
    ProgressLine& progress = line();
    const std::lock_guard lock(progress.mutex);
    progress.erase_locked();
    write();
}

void progress_note(std::string_view note) {
    ProgressLine& progress = line();
    const std::lock_guard lock(progress.mutex);
    progress.decide_locked();
    if (!progress.shown) {
        return;
    }
    progress.erase_locked();
    std::string text(note);
    text += '\n';
    progress.write_stderr(text);
}

void progress_erase() {
    ProgressLine& progress = line();
    const std::lock_guard lock(progress.mutex);
    progress.erase_locked();
}

std::string progress_text(std::string_view phase, std::uint64_t done, std::uint64_t total,
                          std::uint64_t failed, std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                   std::chars_format::fixed, 1)
                         .ptr;
    std::string text(phase);
    text += ": " + std::to_string(done) + "/" + std::to_string(total) + " done, ";
    text += std::to_string(failed) + " failed, ";
    text.append(buffer.data(), end);
    text += " s";
    return text;
}

}  // namespace tps
