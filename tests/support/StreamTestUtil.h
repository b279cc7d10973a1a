// Small helpers for the stream and platform tests: a scratch folder that
// disappears with the test, and files made from bytes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

class TScratchDir {
 public:
  // mkdtemp fills in the XXXXXX of the buffer in place, so pattern must stay writable; an unset or
  // empty TMPDIR falls back to /tmp.
  TScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pixmill-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Path_ = pattern;
  }
  ~TScratchDir() {
    std::error_code ignored;
    // Giving the owner all rights on the folder first lets remove_all delete its entries even
    // after a test took write access away; errors go to the ignored code instead of being thrown.
    std::filesystem::permissions(Path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(Path_, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::string& Path() const { return Path_; }
  std::string File(const std::string& name) const { return Path_ + "/" + name; }
  std::string MakeFile(const std::string& name, const std::string& bytes) const {
    const std::string path = File(name);
    // The temporary ofstream closes at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string Path_;
};
