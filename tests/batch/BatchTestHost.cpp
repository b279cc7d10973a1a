// Test fixtures of the batch engine, and the process start-up for its tests.
#include "BatchTestHost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "LinarBitmap.h"
#include "Startup.h"

namespace {
class TBatchEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { PixmillStartup(); }
  void TearDown() override { PixmillShutdown(); }
};
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new TBatchEnvironment);
}  // namespace

TTempFolder::TTempFolder() {
  static std::atomic<int> counter{0};
  Root = std::filesystem::temp_directory_path() /
         ("pixmill_batch_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(Root);
  std::filesystem::create_directories(Root);
}

TTempFolder::~TTempFolder() {
  std::error_code error;
  std::filesystem::remove_all(Root, error);
}

void WriteTestImage(const std::string& path, int width, int height, int seed) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  TLinearBitmap image(width, height, TPixelFormat::BGR24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x)
      image.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 7 + y * 13 + seed * 31);
  image.SaveToFile(path);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (!entry.is_directory())
      files.push_back(entry.path().lexically_relative(folder).string());
  std::sort(files.begin(), files.end());
  return files;
}
