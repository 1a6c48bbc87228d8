#pragma once

#include <string_view>

namespace tps {

// Standard output of the run. Every complete line reaches the output as soon as its
// line end is written, whether the output is a terminal, a pipe or a file. A write that
// fails (a closed pipe, a full disk) is a fatal stop: nothing the run prints may be lost
// silently, and a benchmark whose figures cannot be shown has no reason to go on. A
// non-blocking output that is full for the moment is waited for, not a failure.
void print(std::string_view text);

// Reports "Fatal: <message><detail>" on standard error and ends the process at once with
// status 101. Allocates nothing, so that running out of memory can be reported too.
[[noreturn]] void fatal_stop(std::string_view message, std::string_view detail = {});

// Makes a closed pipe show up as a failed write instead of killing the process unseen.
void ignore_broken_pipe_signal();

// Opens /dev/null on standard input and standard error when the process was started with
// either closed. Called first of all: the first descriptor the program opens (a socket, an
// event queue) would otherwise become descriptor 2, and a report on standard error would be
// written into it. Standard output is left alone (see require_open_standard_output).
void guard_standard_descriptors();

// A fatal stop when the process was started with standard output closed. Checked before
// anything else opens a file: the first socket would otherwise take descriptor 1, and the
// report would be written into it.
void require_open_standard_output();

}  // namespace tps
