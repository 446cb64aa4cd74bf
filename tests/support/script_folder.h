// A private temporary folder for tests that run small scripted programs, removed with
// the fixture, and the helpers those tests share.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace mirelune::testing_support {

class ScriptFolder : public testing_support::TempFolder {
 public:
  std::string file(const std::string& name) const { return path() + "/" + name; }

  /// Writes an executable Python script; `body` follows the interpreter line.
  std::string python(const std::string& name, const std::string& body) const {
    return write(name, "#!" + python_path() + "\nimport os, sys\n" + body, 0755);
  }

  std::string write(const std::string& name, const std::string& text, int mode = 0644) const {
    std::string path = file(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
    return path;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::string python_path() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"})
      if (::access(candidate, X_OK) == 0) return candidate;
    return "/usr/bin/env python3";
  }
};

/// Splits `text` at each NUL byte; a trailing NUL ends the last piece.
inline std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

/// Sends our standard error to a file while alive, so that a child's passed-through error
/// stream can be read back and does not flood the test log.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    saved_ = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_;
};

}  // namespace mirelune::testing_support
