// Makes the sample images of the demonstration job, all through the
// project's own writers: a few bitmaps (gradients and a checkerboard, one in
// a subfolder) and three small JPEG photographs of made-up scenes in
// photos/, two in colour and one gray, each with an Exif block (camera,
// date).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "JPEGExif.h"
#include "JPEGLoader.h"
#include "LinarBitmap.h"
#include "Startup.h"

namespace {

// Clamps to 0..255 before adding 0.5, so the truncating cast rounds to the nearest value without
// overflowing. For example, 254.6 gives 255, 300 gives 255 and -3 gives 0.
std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

// Width and height must be above 1, because they are used as divisors below. Blue runs from 0 at
// the left column to 255 at the right, green from 0 at the top row to 255 at the bottom, and red
// stays at hue.
void Gradient(const std::string& path, int width, int height, int hue) {
  TLinearBitmap image(width, height, TPixelFormat::BGR24);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      // The product is taken before the integer division. With width 160 and x 80, this gives 255
      // * 80 / 159 = 128.
      row[3 * x + 0] = static_cast<std::uint8_t>(255 * x / (width - 1));
      row[3 * x + 1] = static_cast<std::uint8_t>(255 * y / (height - 1));
      row[3 * x + 2] = static_cast<std::uint8_t>(hue);
    }
  }
  image.SaveToFile(path);
}

// Square cells of cell pixels alternate between grey 230 and 40. With cell 8, pixel (9, 3) lies in
// cell (1, 0), whose odd sum gives 230.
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

// A small repeatable noise source, so the photographs have some grain.
class TGrain {
 public:
  // One 64-bit multiply-add step that wraps on overflow. The top 24 bits divided by 2^24 lie in
  // [0, 1), so the result lies in [-0.5, 0.5). Every TGrain starts from the same seed, so each
  // instance repeats the same sequence on every run.
  double Next() {
    State = State * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(State >> 40) / static_cast<double>(1ULL << 24) - 0.5;
  }

 private:
  std::uint64_t State = 0x5eed;
};

struct TRgb {
  double R, G, B;
};

// Per-channel linear blend: t 0 gives a, t 1 gives b, and 0.5 gives the midpoint.
TRgb Mix(TRgb a, TRgb b, double t) {
  return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
}

// Writes in B, G, R order to match BGR24. The same grain goes to all three channels, so the noise
// changes brightness, not hue.
void Put(std::uint8_t* pixel, TRgb c, double grain) {
  pixel[0] = Clamp(c.B + grain);
  pixel[1] = Clamp(c.G + grain);
  pixel[2] = Clamp(c.R + grain);
}

// A harbour at sunset: sky, sun with its glow, a hill line and the sea with
// glittering waves.
TLinearBitmap Harbour(int width, int height) {
  TLinearBitmap image(width, height, TPixelFormat::BGR24);
  TGrain grain;
  const double horizon = height * 0.62;
  const double sunX = width * 0.68, sunY = height * 0.48, sunR = height * 0.07;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      TRgb c;
      // The hill line varies per column. It shows only left of 55% of the width, between the hill
      // line and the horizon, where its blend factor stays within 0..1.
      const double hill = horizon - height * (0.06 + 0.05 * std::sin(x * 0.013) + 0.03 * std::sin(x * 0.041));
      if (y < horizon) {
        c = Mix({40, 60, 140}, {250, 170, 90}, std::pow(y / horizon, 1.6));
        const double d = std::hypot(x - sunX, y - sunY);
        // Inside the sun's disc the colour is flat. Outside it, the glow blends in by at most 0.8
        // at the rim and fades with e^(-distance / 8% of the height).
        if (d < sunR) c = {255, 236, 170};
        else c = Mix(c, {255, 210, 130}, std::exp(-(d - sunR) / (height * 0.08)) * 0.8);
        if (y > hill && x < width * 0.55) c = Mix({35, 40, 50}, {60, 55, 60}, (y - hill) / (horizon - hill));
      } else {
        const double t = (y - horizon) / (height - horizon);
        c = Mix({200, 130, 90}, {20, 40, 80}, std::sqrt(t));
        const double wave = std::sin(x * 0.09 + y * y * 0.02) * std::sin(y * 0.7);
        // Glitter appears only where wave exceeds 0.6, in a column band around the sun. The band's
        // half-width grows from 8% of the width at the horizon to 16% at the bottom.
        if (std::abs(x - sunX) < width * 0.08 * (1 + t) && wave > 0.6) c = Mix(c, {255, 220, 150}, 0.8);
      }
      Put(row + 3 * x, c, grain.Next() * 10);
    }
  }
  return image;
}

// A meadow in portrait format: sky with a cloud, green grass and flowers.
TLinearBitmap Meadow(int width, int height) {
  TLinearBitmap image(width, height, TPixelFormat::BGR24);
  TGrain grain;
  const double horizon = height * 0.4;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      TRgb c;
      // The horizon wavers by up to 8 pixels across the width.
      if (y < horizon + 8 * std::sin(x * 0.03)) {
        c = Mix({70, 130, 220}, {180, 215, 245}, y / horizon);
        // The cloud weight is 1 at its centre (35% across, 35% down the sky) and falls off
        // smoothly. Scaled by 1.4 and capped at 1, it gives a solid white core.
        const double cloud = std::exp(-std::pow((x - width * 0.35) / (width * 0.2), 2) -
                                      std::pow((y - horizon * 0.35) / (horizon * 0.12), 2));
        c = Mix(c, {250, 250, 250}, std::min(1.0, cloud * 1.4));
      } else {
        const double t = (y - horizon) / (height - horizon);
        c = Mix({120, 170, 60}, {40, 110, 30}, t);
        c = Mix(c, {20, 60, 15}, 0.3 * (0.5 + 0.5 * std::sin(x * 0.8 + y * 0.25)));
      }
      Put(row + 3 * x, c, grain.Next() * 12);
    }
  }
  // Flowers: small discs, larger towards the bottom.
  const TRgb colors[] = {{230, 40, 40}, {250, 220, 50}, {240, 240, 240}, {180, 80, 200}};
  // Starts from the same seed as grain, so the flower positions are fixed from run to run.
  TGrain place;
  for (int i = 0; i < 90; ++i) {
    // fy ranges from horizon + 10 up to just under height - 4. The radius grows from 1.5 near the
    // horizon to about 5.5 at the bottom.
    const double fy = horizon + 10 + (place.Next() + 0.5) * (height - horizon - 14);
    const double fx = (place.Next() + 0.5) * width;
    const double r = 1.5 + 4 * (fy - horizon) / (height - horizon);
    const TRgb c = colors[i % 4];
    // The disc's bounding box is clipped to the image, and the hypot test keeps the round shape.
    // Grain 0 leaves the flower colours flat.
    for (int y = std::max(0, static_cast<int>(fy - r)); y <= std::min(height - 1, static_cast<int>(fy + r)); ++y)
      for (int x = std::max(0, static_cast<int>(fx - r)); x <= std::min(width - 1, static_cast<int>(fx + r)); ++x)
        if (std::hypot(x - fx, y - fy) <= r) Put(image.PixelAddress(x, y), c, 0);
  }
  return image;
}

// A night sky in gray: the moon with a few craters over a dark roof line,
// and stars.
TLinearBitmap Night(int width, int height) {
  TLinearBitmap image(width, height, TPixelFormat::Palette8);
  // With the grey palette, each byte is its own grey level.
  image.Palette = std::make_unique<TPalette>(GrayPalette);
  TGrain grain;
  const double moonX = width * 0.3, moonY = height * 0.3, moonR = height * 0.13;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      // The background ramps from 10 at the top to 50 at the bottom.
      double v = 10 + 40.0 * y / height;
      const double d = std::hypot(x - moonX, y - moonY);
      if (d < moonR) {
        v = 225;
        // Crater offsets and radii are fractions of moonR. A pixel inside any crater drops to 185.
        const double craters[][3] = {{-0.3, -0.2, 0.25}, {0.35, 0.1, 0.2}, {0.0, 0.45, 0.15}};
        for (const auto& k : craters)
          if (std::hypot(x - moonX - k[0] * moonR, y - moonY - k[1] * moonR) < k[2] * moonR) v = 185;
      } else {
        v += 90 * std::exp(-(d - moonR) / (height * 0.05));
      }
      // The comparison yields 0 or 1, so the roof lies at 70% of the height over the first half of
      // each fifth of the width, and at 80% elsewhere. For width 480, columns 0..47 get 70% and
      // columns 48..95 get 80%. Pixels below the roof become 18.
      const double roof = height * (0.8 - 0.1 * (std::fmod(x, width / 5.0) < width / 10.0));
      if (y > roof) v = 18;
      row[x] = Clamp(v + grain.Next() * 6);
    }
  }
  TGrain stars;
  for (int i = 0; i < 60; ++i) {
    // Stars fall in the top 60% of the image. Any star within two moon radii of the moon's centre
    // is skipped.
    const int x = static_cast<int>((stars.Next() + 0.5) * (width - 1));
    const int y = static_cast<int>((stars.Next() + 0.5) * height * 0.6);
    if (std::hypot(x - moonX, y - moonY) > moonR * 2) *image.PixelAddress(x, y) = 240;
  }
  return image;
}

// An Exif block as a camera writes it: IFD0 with Make, Model and DateTime.
// Four frames of the harbour as a hand-held camera at high sensitivity takes
// them: each moved by a few pixels and with strong noise of its own, for the
// job that aligns and averages them (demo/frames.bsc).
void Frames(const std::string& folder) {
  // Each 240 x 160 frame is cut from the 280 x 200 scene at (20 + dx, 20 + dy). With dx in -2..5
  // and dy in -2..4, every window stays inside the scene.
  const TLinearBitmap scene = Harbour(280, 200);
  const int dx[] = {0, 3, -2, 5}, dy[] = {0, -2, 4, 1};
  TGrain noise;
  for (int k = 0; k < 4; ++k) {
    TLinearBitmap frame(240, 160, TPixelFormat::BGR24);
    for (int y = 0; y < frame.Height; ++y) {
      const std::uint8_t* from = scene.ScanLine(y + 20 + dy[k]) + 3 * (20 + dx[k]);
      std::uint8_t* to = frame.ScanLine(y);
      // The one generator runs across all four frames, so each frame gets different noise, up to
      // plus or minus 45 per byte. Each channel gets its own value.
      for (int i = 0; i < frame.Width * 3; ++i) to[i] = Clamp(from[i] + 90 * noise.Next());
    }
    frame.SaveToFile(folder + "frame" + std::to_string(k + 1) + ".bmp");
  }
}

// The payload is "Exif", two zero bytes and a little-endian TIFF header pointing to IFD0 at offset
// 8. Entry offsets count from that header, not from the start of the payload.
std::unique_ptr<TExifBlock> CameraExif(const std::string& model, const std::string& date) {
  const std::string make = "Pixmill demo camera";
  const std::string texts[] = {make, model, date};
  const std::uint16_t tags[] = {0x010F, 0x0110, 0x0132};
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&](unsigned v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // The values follow the directory: 2 + 3 * 12 + 4 bytes after offset 8.
  unsigned offset = 8 + 2 + 3 * 12 + 4;
  // The directory has three entries of 12 bytes each: tag, type, count and offset.
  u16(3);
  for (int i = 0; i < 3; ++i) {
    // The count includes the terminating zero. Every string here is longer than four bytes, so
    // each entry stores an offset rather than the text itself. The first string starts at 50, and
    // a 20-byte make would put the model at 70.
    const unsigned count = static_cast<unsigned>(texts[i].size() + 1);
    u16(tags[i]);
    u16(2);  // ASCII
    u32(count);
    u32(offset);
    offset += count;
  }
  u32(0);  // no further directory
  // The strings are appended in tag order, so they land at the offsets written above.
  for (const std::string& text : texts) {
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
  }
  return TExifBlock::ReadFromPayload(b);
}

void SavePhoto(const std::string& path, const TLinearBitmap& image, TExifBlock* exif) {
  // Options are reset first, so settings from an earlier save do not carry over.
  JPEGLoader->ResetOptions();
  JPEGLoader->Quality = 92;
  // The save runs while scope is alive, with exif handed to the JPEG writer.
  TJPEGExifScope scope(*JPEGLoader, exif);
  image.SaveToFile(path);
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means wrong usage, 1 means a caught exception, and 0 means success.
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr,
                 "usage: pixmill-samples FOLDER [FRAMES] (FOLDER, FOLDER/more and FOLDER/photos must "
                 "exist; FRAMES, a folder that must exist, gets four noisy frames of one scene)\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  // Shutdown runs after the catch block as well, since an error only sets code.
  PixmillStartup();
  int code = 0;
  try {
    Gradient(folder + "sunrise.bmp", 160, 90, 40);
    Gradient(folder + "dusk.bmp", 120, 120, 200);
    Checkerboard(folder + "board.bmp", 64, 48, 8);
    Gradient(folder + "more/icon.bmp", 32, 32, 120);
    // The Exif blocks stay owned here for the whole save, because SavePhoto receives raw pointers.
    auto harbourExif = CameraExif("Model H1", "2026:06:21 21:14:05");
    auto meadowExif = CameraExif("Model M2", "2026:05:02 11:40:37");
    SavePhoto(folder + "photos/harbour.jpg", Harbour(720, 480), harbourExif.get());
    SavePhoto(folder + "photos/meadow.jpg", Meadow(400, 600), meadowExif.get());
    auto nightExif = CameraExif("Model N3", "2026:01:09 23:52:10");
    SavePhoto(folder + "photos/night.jpg", Night(480, 360), nightExif.get());
    // The noisy frames are made only when a second folder is given.
    if (argc == 3) Frames(std::string(argv[2]) + "/");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pixmill-samples: %s\n", error.what());
    code = 1;
  }
  PixmillShutdown();
  return code;
}
