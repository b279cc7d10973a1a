// Every format the registry can write: pictures made here are saved to files
// and read back by programs that are not Pixmill (ImageMagick for every
// format it reads, and the format's own tools), and their pixels compared
// with ours: exactly for lossless formats, above a PSNR floor for lossy ones.
// A writer that is registered without a row in the table of independent
// readers fails the test, so every new writer gets checked here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AsciiCase.h"
#include "BitmapLoaders.h"
#include "Formats.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "RegistryTestKit.h"
#include "PNGLoader.h"
#include "TestKit.h"

namespace {

// ---------------------------------------------------------------- pictures

struct TPicture {
  std::string Name;
  TLinearBitmap Image;
  std::shared_ptr<TLinearBitmap> Alpha;  // 8-bit alpha plane, PNG family only
  int TransparentColor = -1;             // index, or 0x00BBGGRR for 24-bit
  bool PngFamilyOnly = false;
};

TLinearBitmap Colours24() {
  TLinearBitmap b(37, 23, TPixelFormat::BGR24);
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x) {
      std::uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(5 * x + 3 * y);
      p[1] = static_cast<std::uint8_t>(7 * y + 2 * x + 20);
      p[2] = static_cast<std::uint8_t>(230 - 5 * x + y);
    }
  return b;
}

// A palette picture using colours entries 0 .. count-1, all different and
// none black, in small blocks (so lossy writers see some flat areas).
TLinearBitmap PalettePicture(int count) {
  const int width = count == 256 ? 32 : 24, height = count == 256 ? 16 : 12;
  TLinearBitmap b(width, height, TPixelFormat::Palette8);
  TPalette& palette = *b.Palette;
  palette.fill(TPaletteEntry{});
  for (int i = 0; i < count; ++i) {
    palette[i].Red = static_cast<std::uint8_t>(255 - (i * 37) % 200);
    palette[i].Green = static_cast<std::uint8_t>(20 + (i * 91) % 230);
    palette[i].Blue = static_cast<std::uint8_t>(10 + (i * 53) % 240);
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int index = count == 256 ? y * width + x : (x / 3 + 2 * (y / 3)) % count;
      b.ScanLine(y)[x] = static_cast<std::uint8_t>(index);
    }
  return b;
}

TLinearBitmap GrayPicture() {
  TLinearBitmap b(29, 11, TPixelFormat::Palette8);
  *b.Palette = GrayPalette;
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x) b.ScanLine(y)[x] = static_cast<std::uint8_t>(9 * x + 5 * y);
  return b;
}

std::vector<TPicture> Pictures() {
  std::vector<TPicture> pictures;
  pictures.push_back({"24-bit", Colours24(), nullptr, -1, false});
  pictures.push_back({"2 colours", PalettePicture(2), nullptr, -1, false});
  pictures.push_back({"16 colours", PalettePicture(16), nullptr, -1, false});
  pictures.push_back({"256 colours", PalettePicture(256), nullptr, -1, false});
  pictures.push_back({"gray", GrayPicture(), nullptr, -1, false});

  auto alpha = std::make_shared<TLinearBitmap>(37, 23, TPixelFormat::Palette8);
  *alpha->Palette = GrayPalette;
  for (int y = 0; y < alpha->Height; ++y)
    for (int x = 0; x < alpha->Width; ++x) alpha->ScanLine(y)[x] = static_cast<std::uint8_t>(x * 7 + y * 3 + 1);
  pictures.push_back({"alpha channel", Colours24(), alpha, -1, true});

  TLinearBitmap keyed = Colours24();
  const std::uint8_t* key = keyed.ScanLine(4) + 3 * 6;
  pictures.push_back({"24-bit transparent colour", Colours24(), nullptr, key[2] | key[1] << 8 | key[0] << 16, true});
  pictures.push_back({"palette transparent colour", PalettePicture(16), nullptr, 5, true});
  return pictures;
}

// The colours and alpha of a picture as RGBA rows.
std::vector<std::uint8_t> Rgba(const TPicture& picture) {
  const TLinearBitmap& b = picture.Image;
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(b.Width) * b.Height * 4);
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x) {
      int red, green, blue, alpha = 255;
      if (b.PixelFormat == TPixelFormat::Palette8) {
        const int index = b.ScanLine(y)[x];
        const TPaletteEntry& e = (*b.Palette)[index];
        red = e.Red, green = e.Green, blue = e.Blue;
        if (index == picture.TransparentColor) alpha = 0;
      } else {
        const int bytes = b.PixelFormat == TPixelFormat::BGR32 ? 4 : 3;
        const std::uint8_t* p = b.ScanLine(y) + bytes * x;
        blue = p[0], green = p[1], red = p[2];
        if ((red | green << 8 | blue << 16) == picture.TransparentColor) alpha = 0;
      }
      if (picture.Alpha) alpha = picture.Alpha->ScanLine(y)[x];
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                               static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(alpha)});
    }
  return rgba;
}

// ---------------------------------------------------------------- readers

// How an independent program is run on a written file: the command (with
// {in} and {out} replaced by file names) and what it leaves in {out}.
enum class TOutput {
  Status,  // nothing: the program checks the file and its exit status says
  Rgba,    // raw 8-bit RGBA rows
  Rgb,     // raw 8-bit RGB rows
  Pnm,     // a binary PGM or PPM file
  Png,     // a PNG file, decoded by ImageMagick
  SvgPng,  // an SVG file whose first image is a PNG data address, decoded by ImageMagick
};

struct TReader {
  const char* Name;
  const char* Command;
  TOutput Output;
};

const TReader ImageMagick{"ImageMagick", "convert-im6.q16 '{in}[0]' -depth 8 RGBA:'{out}'", TOutput::Rgba};
const TReader Pngcheck{"pngcheck", "pngcheck -q '{in}'", TOutput::Status};
const TReader Djpeg{"djpeg", "djpeg -pnm -outfile '{out}' '{in}'", TOutput::Pnm};
const TReader Gif2rgb{"gif2rgb", "gif2rgb -1 -o '{out}' '{in}'", TOutput::Rgb};
const TReader Icotool{"icotool", "icotool -x -i 1 -o '{out}' '{in}'", TOutput::Png};
const TReader Tiffinfo{"tiffinfo", "tiffinfo -D '{in}'", TOutput::Status};
const TReader Wmf2gd{"wmf2gd", "wmf2gd -o '{out}' '{in}'", TOutput::Status};
// ImageMagick renders metafiles at 72 dpi unless told the density Pixmill's
// metafiles are made for.
const TReader ImageMagick96{"ImageMagick", "convert-im6.q16 -density 96 '{in}[0]' -depth 8 RGBA:'{out}'",
                            TOutput::Rgba};
// libemf2svg turns the stretch-DIB record into an SVG image with the
// bitmap as PNG.
const TReader Emf2svg{"emf2svg-conv", "emf2svg-conv -i '{in}' -o '{out}'", TOutput::SvgPng};

struct TFormatReaders {
  const char* Extension;
  std::vector<const TReader*> Readers;
};

// Every extension a registered writer may offer. HIPS has no reader in
// Debian's packages, so its files are only read back by Pixmill itself.
const std::vector<TFormatReaders>& ReaderTable() {
  static const std::vector<TFormatReaders> table = {
      {"BMP", {&ImageMagick}},
      {"PNG", {&ImageMagick, &Pngcheck}},
      {"MNG", {&ImageMagick, &Pngcheck}},
      {"JPG", {&ImageMagick, &Djpeg}},
      {"JPEG", {&ImageMagick, &Djpeg}},
      {"GIF", {&ImageMagick, &Gif2rgb}},
      {"PCX", {&ImageMagick}},
      {"HIPS", {}},
      {"ICO", {&ImageMagick, &Icotool}},
      {"CUR", {&ImageMagick, &Icotool}},
      {"TIF", {&ImageMagick, &Tiffinfo}},
      {"TIFF", {&ImageMagick, &Tiffinfo}},
      {"WMF", {&ImageMagick96, &Wmf2gd}},
      {"EMF", {&Emf2svg}},
  };
  return table;
}

// Lossy writes. Other programs must read the file exactly as Pixmill reads
// it back, and Pixmill's reading must stay above a PSNR floor (dB) against
// the picture; other formats and pictures must come back exactly. JPEG at
// the writer's default quality (90, chroma halved) on the smooth pictures
// stays above 30 dB; its palette pictures, with a colour edge every few
// pixels, are only compared between the readers. A GIF of a 24-bit picture
// is quantised and dithered.
struct TLoss {
  bool Lossy = false;
  double Floor = 0;  // 0: no comparison with the picture
};

TLoss LossOf(const std::string& ext, const TPicture& picture) {
  const bool smooth = picture.Image.PixelFormat == TPixelFormat::BGR24 || picture.Name == "gray";
  if (ext == "JPG" || ext == "JPEG") return {true, smooth ? 30.0 : 0.0};
  if (ext == "GIF" && picture.Image.PixelFormat == TPixelFormat::BGR24) return {true, 28.0};
  return {};
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Decodes a binary PGM or PPM into RGBA; empty on anything unexpected.
std::vector<std::uint8_t> PnmToRgba(const std::string& data, int width, int height) {
  std::istringstream in(data);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  if ((magic != "P5" && magic != "P6") || w != width || h != height || maxval != 255) return {};
  const int channels = magic == "P6" ? 3 : 1;
  const std::size_t start = static_cast<std::size_t>(in.tellg());
  if (data.size() != start + static_cast<std::size_t>(w) * h * channels) return {};
  std::vector<std::uint8_t> rgba;
  for (std::size_t i = start; i < data.size(); i += channels) {
    for (int c = 0; c < 3; ++c) rgba.push_back(static_cast<std::uint8_t>(data[i + (channels == 3 ? c : 0)]));
    rgba.push_back(255);
  }
  return rgba;
}

// The bytes of base64 text; stops at the first character outside the
// alphabet.
std::string DecodeBase64(const std::string& text, std::size_t at) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else break;
    bits = (bits << 6) | static_cast<unsigned>(v);
    if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xFF);
  }
  return out;
}

struct TReading {
  bool Ran = false;                 // the program ran and accepted the file
  std::vector<std::uint8_t> Rgba;   // its pixels, when it gives any
  bool HasAlpha = false;            // whether its alpha means anything
  std::string Messages;
};

TReading ReadWith(const TReader& reader, const std::string& in, const TScratchDir& scratch, int width,
                  int height) {
  TReading reading;
  const std::string out = scratch.File("independent.out");
  const std::string messages = scratch.File("messages.txt");
  std::remove(out.c_str());
  std::string command = Replace(Replace(reader.Command, "{in}", in), "{out}", out);
  command += " >'" + messages + "' 2>&1";
  const int status = std::system(command.c_str());
  reading.Messages = ReadAll(messages);
  if (status != 0) return reading;
  const std::string data = reader.Output == TOutput::Status ? std::string() : ReadAll(out);
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  switch (reader.Output) {
    case TOutput::Status: reading.Ran = true; return reading;
    case TOutput::Rgba:
      reading.Ran = true;
      reading.HasAlpha = true;
      if (data.size() == pixels * 4) reading.Rgba.assign(data.begin(), data.end());
      return reading;
    case TOutput::Rgb:
      reading.Ran = true;
      if (data.size() == pixels * 3)
        for (std::size_t i = 0; i < data.size(); i += 3) {
          reading.Rgba.insert(reading.Rgba.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                              data.begin() + static_cast<std::ptrdiff_t>(i + 3));
          reading.Rgba.push_back(255);
        }
      return reading;
    case TOutput::Pnm:
      reading.Ran = true;
      reading.Rgba = PnmToRgba(data, width, height);
      return reading;
    case TOutput::SvgPng: {
      constexpr const char* Marker = "data:image/png;base64,";
      const std::size_t at = data.find(Marker);
      if (at == std::string::npos) {
        reading.Messages += "no PNG image in the SVG\n";
        return reading;
      }
      const std::string png = scratch.File("independent.png");
      const std::string bytes = DecodeBase64(data, at + std::string(Marker).size());
      std::ofstream(png, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      TReading decoded = ReadWith(ImageMagick, png, scratch, width, height);
      decoded.Messages = reading.Messages + decoded.Messages;
      return decoded;
    }
    case TOutput::Png: {
      // ImageMagick's reading below starts by removing independent.out.
      const std::string png = scratch.File("independent.png");
      std::rename(out.c_str(), png.c_str());
      TReading decoded = ReadWith(ImageMagick, png, scratch, width, height);
      decoded.Messages = reading.Messages + decoded.Messages;
      return decoded;
    }
  }
  return reading;
}

// PSNR over the colour components (alpha compared exactly elsewhere).
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  if (sum == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// Saves a picture through the registry's format object; the PNG writer's
// alpha plane and transparent colour are set for the picture and reset.
void Save(TBitmapLoader& format, const std::string& ext, const TPicture& picture, const std::string& path) {
  auto* png = dynamic_cast<TPNGLoader*>(&format);
  if (png) {
    if (picture.Alpha) png->AlphaChannel = std::make_unique<TLinearBitmap>(*picture.Alpha);
    png->TransparentColor = picture.TransparentColor;
  }
  TMemStream stream;
  try {
    format.SaveToStream(stream, ext, picture.Image);
  } catch (...) {
    if (png) png->AlphaChannel.reset(), png->TransparentColor = -1;
    throw;
  }
  if (png) png->AlphaChannel.reset(), png->TransparentColor = -1;
  std::vector<char> bytes(static_cast<std::size_t>(stream.Size()));
  stream.Seek(0);
  stream.Read(bytes.data(), stream.Size());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(OpenElsewhere, EveryWrittenFileReadsTheSameInIndependentPrograms) {
  ASSERT_NE(BitmapLoaders, nullptr);
  const TScratchDir scratch;
  const std::vector<TPicture> pictures = Pictures();
  std::set<std::string> tested;
  for (int i = 0; i < BitmapLoaders->Count(); ++i) {
    TBitmapLoader& format = *BitmapLoaders->Item(i);
    const bool pngFamily = dynamic_cast<TPNGLoader*>(&format) != nullptr;
    for (const std::string& ext : SaveExtensions(format)) {
      if (!tested.insert(ext).second) continue;
      const auto row = std::find_if(ReaderTable().begin(), ReaderTable().end(),
                                    [&](const TFormatReaders& r) { return ext == r.Extension; });
      if (row == ReaderTable().end()) {
        ADD_FAILURE() << "no independent reader is listed for the writable format " << ext;
        continue;
      }
      for (const TPicture& picture : pictures) {
        if (picture.PngFamilyOnly && !pngFamily) continue;
        SCOPED_TRACE(ext + ", " + picture.Name);
        const std::string path = scratch.File("picture." + AsciiLowerCase(ext));
        ASSERT_NO_THROW(Save(format, ext, picture, path));
        const TLoss loss = LossOf(ext, picture);
        std::vector<std::uint8_t> expected = Rgba(picture);
        if (loss.Lossy) {
          TPicture own{picture.Name, TLinearBitmap(), nullptr, -1, false};
          own.Image.LoadFromFile(path);
          expected = Rgba(own);
          if (loss.Floor > 0) {
            EXPECT_GE(Psnr(Rgba(picture), expected), loss.Floor) << "Pixmill's reading";
          }
        }
        for (const TReader* reader : row->Readers) {
          SCOPED_TRACE(reader->Name);
          // icotool 0.32 reads 24-bit icon rows without their padding to 4
          // bytes (an icon of width 4 reads right, one of width 37 not;
          // ImageMagick reads both), so it checks 24-bit icons of padded
          // widths no more.
          if (reader == &Icotool && picture.Image.PixelFormat == TPixelFormat::BGR24 &&
              picture.Image.Width * 3 % 4 != 0)
            continue;
          const TReading reading = ReadWith(*reader, path, scratch, picture.Image.Width, picture.Image.Height);
          if (!reading.Ran) {
            ADD_FAILURE() << reader->Name << " refused the file (installed by scripts/install-deps):\n"
                          << reading.Messages;
            continue;
          }
          if (reader->Output == TOutput::Status) continue;
          if (reading.Rgba.size() != expected.size()) {
            ADD_FAILURE() << reader->Name << " gave a picture of another size\n" << reading.Messages;
            continue;
          }
          {
            int mismatches = 0;
            std::size_t first = 0;
            for (std::size_t k = 0; k < expected.size(); ++k) {
              if (k % 4 == 3 && !reading.HasAlpha) continue;
              if (expected[k] != reading.Rgba[k] && mismatches++ == 0) first = k;
            }
            EXPECT_EQ(mismatches, 0) << "first at pixel " << first / 4 << ", component " << first % 4 << ": "
                                     << int{expected[first]} << " written, " << int{reading.Rgba[first]}
                                     << " read";
          }
        }
      }
    }
  }
  for (const char* ext : {"BMP", "PNG", "MNG", "JPG", "TIF", "TIFF", "ICO", "CUR"}) EXPECT_TRUE(tested.count(ext)) << ext;
}

}  // namespace
