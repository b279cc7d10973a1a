// Test fixtures of the batch engine.
#include "BatchTestHost.h"

#include "BatchRun.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "LinarBitmap.h"
#include "Startup.h"
#include "TestKit.h"


// Each byte at offset x of row y is x*7 + y*13 + seed*31 cut to 8 bits, so the seed shifts every
// byte by the same amount; for example, seed 4 gives 124 at x = 0, y = 0.
void WriteTestImage(const std::string& path, int width, int height, int seed) {
  // The folders are created first so that a path such as in/a.bmp can be written into a fresh
  // scratch folder.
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

std::vector<std::string> RunCommandLines(TTestHost& host, const std::vector<std::string>& script) {
  host.Script = script;
  RunBatch(host);
  std::vector<std::string> lines;
  for (const std::string& line : host.Log)
    if (line.compare(0, 3, "   ") == 0 || line.compare(0, 3, " --") == 0) lines.push_back(line);
  return lines;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> files;
  // A missing folder gives an empty list, because recursive_directory_iterator would throw on it.
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (!entry.is_directory())
      files.push_back(entry.path().lexically_relative(folder).string());
  // The list is sorted so that comparisons do not depend on the order the directory is walked in.
  std::sort(files.begin(), files.end());
  return files;
}
