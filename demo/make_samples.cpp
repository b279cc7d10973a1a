// Makes the sample images of the demonstration job: a few gradients and
// checkerboards of different sizes, one in a subfolder, written through the
// format registry.
#include <cstdio>
#include <string>

#include "LinarBitmap.h"
#include "Startup.h"

namespace {

void Gradient(const std::string& path, int width, int height, int hue) {
  TLinearBitmap image(width, height, TPixelFormat::BGR24);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x + 0] = static_cast<std::uint8_t>(255 * x / (width - 1));
      row[3 * x + 1] = static_cast<std::uint8_t>(255 * y / (height - 1));
      row[3 * x + 2] = static_cast<std::uint8_t>(hue);
    }
  }
  image.SaveToFile(path);
}

void Checkerboard(const std::string& path, int width, int height, int cell) {
  TLinearBitmap image(width, height, TPixelFormat::BGR24);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = ((x / cell + y / cell) % 2) ? 230 : 40;
      row[3 * x + 0] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
  }
  image.SaveToFile(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pixmill-samples FOLDER (FOLDER and FOLDER/more must exist)\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  PixmillStartup();
  try {
    Gradient(folder + "sunrise.bmp", 160, 90, 40);
    Gradient(folder + "dusk.bmp", 120, 120, 200);
    Checkerboard(folder + "board.bmp", 64, 48, 8);
    Gradient(folder + "more/icon.bmp", 32, 32, 120);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pixmill-samples: %s\n", error.what());
    PixmillShutdown();
    return 1;
  }
  PixmillShutdown();
  return 0;
}
