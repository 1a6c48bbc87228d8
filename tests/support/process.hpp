// Child processes for tests: started with their output in files, waited for with a bound,
// stopped politely then firmly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tps::test {

// Starts argv[0] (a path, or a name looked up in PATH) with standard input from /dev/null and
// standard output and error appended to the given files. The child is killed if the test
// process (precisely: the thread that started it) ends, and leads its own process group. Throws
// std::runtime_error when it cannot start.
pid_t spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& stdout_path,
                    const std::filesystem::path& stderr_path);

// The child's exit code in shell form (128 + N when signal N ended it) once it has exited, or
// nothing if it is still running when `timeout` is over.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds timeout);

// SIGTERM, up to `grace` for it to exit, then SIGKILL to its process group; reaps it and
// returns its exit code in shell form.
int stop_process(pid_t pid, std::chrono::milliseconds grace);

// The whole file, or an empty string when it does not exist.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace tps::test
