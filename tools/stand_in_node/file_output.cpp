/*
 * Writes a whole file under a temporary name beside the target, then moves it into place in one
 * step.
 */
#include "file_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace stand_in {

std::string write_file_atomically(const std::string& path, std::string_view contents) {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return "cannot create " + temporary + ": " + std::strerror(errno);
    }
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    // Closed even after a short write. Buffered data may be flushed only here, so a failed close
    // counts as a failed write.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(temporary.c_str());
        return "cannot write " + temporary;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Copied before std::remove can change errno.
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        return "cannot rename " + temporary + " to " + path + ": " + reason;
    }
    return {};
}

}  // namespace stand_in
