// Scratch directories for tests.
#pragma once

#include <filesystem>
#include <string>

namespace tps::test {

// A fresh directory under the system's temporary directory, removed with everything in it.
struct TempDir {
    explicit TempDir(const std::string& prefix = "tps-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;
};

}  // namespace tps::test
