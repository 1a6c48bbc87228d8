// Files that other processes poll for: written whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace stand_in {

// Writes `contents` to "<path>.tmp" and renames it onto `path`, so a reader sees either no
// file or the complete one. Returns an English reason on failure, else an empty string.
std::string write_file_atomically(const std::string& path, std::string_view contents);

}  // namespace stand_in
