/*
 * Makes scratch directories that vanish with their owner, builds process-unique names, and reads
 * files whole or by their end.
 */
#include "scratch_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string temporary_dir() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; kept, it would put the directory in the root.
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

Scratch_dir::Scratch_dir(const std::string& base, const std::string& stem) {
    const std::string parent = !base.empty() ? base : temporary_dir();
    std::string pattern = parent + "/" + stem + "-XXXXXX";
    // mkdtemp replaces the X's in place, so on success pattern holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
}

Scratch_dir::~Scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string unique_name(const std::string& stem) {
    // Atomic, so threads never share a number: in process 812, "log" gives "log-812-1", then
    // "log-812-2".
    static std::atomic<int> counter{0};
    return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string file_tail(const std::string& path, std::size_t bytes) {
    const std::string text = file_text(path);
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}
