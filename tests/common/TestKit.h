// The helpers every test program shares: the expected-error check, a
// scratch folder that disappears with the test, and the one global
// environment of a test program. Bitmap comparisons are in BitmapTestKit.h.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "Exceptions.h"

// Runs action and expects it to throw an E (or a class derived from it)
// whose message is message; anything else fails the test.
template <class E = Exception>
void ExpectThrowsWithMessage(const std::function<void()>& action, std::string_view message) {
  try {
    action();
  } catch (const E& e) {
    EXPECT_EQ(std::string_view(e.what()), message);
    return;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong exception \"" << e.what() << "\", expected \"" << message << '"';
    return;
  }
  ADD_FAILURE() << "no exception, expected \"" << message << '"';
}

// Runs a shell command line of the test's own making and returns what it
// printed on both streams; *status (when given) gets pclose's status, -1
// when the command could not be started.
inline std::string CommandOutput(const std::string& command, int* status = nullptr) {
  std::string text;
  int result = -1;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    result = pclose(pipe);
  }
  if (status) *status = result;
  return text;
}

// The global environment of a test program: its start-up and shutdown
// routines. Each test program registers exactly one, in its
// <Area>Environment.cpp, with PIXMILL_TEST_ENVIRONMENT(setUp, tearDown).
class TProgramEnvironment : public ::testing::Environment {
 public:
  TProgramEnvironment(void (*setUp)(), void (*tearDown)()) : SetUp_(setUp), TearDown_(tearDown) {}
  void SetUp() override { SetUp_(); }
  void TearDown() override { TearDown_(); }

 private:
  void (*SetUp_)();
  void (*TearDown_)();
};

// gtest owns the registered environment.
#define PIXMILL_TEST_ENVIRONMENT(setUp, tearDown)                                          \
  namespace {                                                                              \
  [[maybe_unused]] ::testing::Environment* const ProgramEnvironment =                       \
      ::testing::AddGlobalTestEnvironment(new TProgramEnvironment(setUp, tearDown));       \
  }

class TScratchDir {
 public:
  TScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pixmill-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Path_ = pattern;
  }
  ~TScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(Path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(Path_, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::string& Path() const { return Path_; }
  std::filesystem::path Root() const { return Path_; }
  std::string File(const std::string& name) const { return Path_ + "/" + name; }
  std::string MakeFile(const std::string& name, const std::string& bytes) const {
    const std::string path = File(name);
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

// Sets (or, with nullptr, removes) an environment variable for a scope and
// puts the old state back at its end.
class TScopedEnvironment {
 public:
  TScopedEnvironment(const char* name, const char* value) : Name_(name) {
    if (const char* old = std::getenv(name)) Old_ = old, HadOld_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~TScopedEnvironment() {
    if (HadOld_) setenv(Name_.c_str(), Old_.c_str(), 1);
    else unsetenv(Name_.c_str());
  }
  TScopedEnvironment(const TScopedEnvironment&) = delete;
  TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

 private:
  std::string Name_;
  std::string Old_;
  bool HadOld_ = false;
};
