// Makes the source tree of the shard tests: COUNT small images of different
// sizes and contents, bitmaps and PNG files with names in mixed case, spread
// over the folder and two levels of subfolders, and one broken bitmap, so a
// job over the tree logs an error line too.
//
//   shard-images FOLDER COUNT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "LinarBitmap.h"
#include "Startup.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: shard-images FOLDER COUNT\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const int count = std::atoi(argv[2]);
  const char* folders[] = {"", "Sub/", "sub/deep/", "b/"};
  for (const char* folder : folders) std::filesystem::create_directories(root / folder);
  PixmillStartup();
  for (int i = 0; i < count; ++i) {
    const int width = 3 + i % 11, height = 2 + i % 7;
    TLinearBitmap image(width, height, TPixelFormat::BGR24);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = image.ScanLine(y);
      for (int x = 0; x < 3 * width; ++x) row[x] = static_cast<std::uint8_t>(i * 37 + x * 11 + y * 53);
    }
    char name[32];
    std::snprintf(name, sizeof name, i % 2 ? "img%03d.%s" : "Img%03d.%s", i, i % 3 ? "bmp" : "png");
    image.SaveToFile((root / folders[i % 4] / name).string());
  }
  std::ofstream(root / "Sub" / "broken.bmp") << "BM";
  PixmillShutdown();
  return 0;
}
