/*
 * Makes a randomly named directory under the system's temporary one, writes test files into it and
 * deletes the tree on destruction; readFile works on its own, without a ScratchDir.
 */
#include "scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test_support {

// create_directory fails on an existing name, so a directory made here is
// this object's alone.
ScratchDir::ScratchDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("vantelo-test-" + std::to_string(random() % 1000000000));
        // A taken name and a real error, such as an unwritable parent, both lead to another try.
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
    // Taking the error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::write(const std::string &name, const std::string &text) const {
    std::filesystem::path file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at this statement's end, so the text is flushed before the path
    // is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
