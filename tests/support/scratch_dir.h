// A fresh directory of a test's own, removed with everything in it when the
// object goes.
#pragma once

#include <string>

namespace test_support {

class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes `text` to `name` below the directory and returns its full path.
    std::string write(const std::string &name, const std::string &text) const;

  private:
    std::string path_;
};

std::string readFile(const std::string &path);

}  // namespace test_support
