// The PNG reader and writer against libpng: files libpng writes in every
// colour type, depth and interlace read to the samples libpng reads back,
// and files we write pass pngcheck and libpng's reader with our pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "Formats.h"
#include "MemStream.h"
#include "PNGLoader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A decoded image in PNG's own layout: rows of packed samples.
struct TRawImage {
  // Rows hold samples packed as in the PNG stream: sub-byte depths share bytes and 16-bit samples
  // are big-endian.
  std::uint32_t Width = 0, Height = 0;
  int Depth = 0, ColorType = 0;
  std::vector<Bytes> Rows;
  std::vector<png_color> Palette;
  Bytes Transparency;
};

int Channels(int colorType) {
  // Indexed by PNG colour type: 0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGBA; types 1 and 5
  // do not exist and map to 0.
  static constexpr int c[7] = {1, 0, 3, 1, 2, 0, 4};
  return c[colorType];
}

std::uint32_t Sample(const TRawImage& im, std::uint32_t x, std::uint32_t y, int c) {
  const Bytes& row = im.Rows[y];
  // k is the sample's index in the row; for sub-byte depths the first sample sits in the high
  // bits, so at depth 2 sample 5 is bit 10, byte 1, shifted right by 8 - 2 - 2 = 4 and masked with
  // 3.
  const std::size_t k = static_cast<std::size_t>(x) * Channels(im.ColorType) + c;
  if (im.Depth < 8) {
    const std::size_t bit = k * im.Depth;
    return (row[bit / 8] >> (8 - im.Depth - bit % 8)) & ((1u << im.Depth) - 1);
  }
  if (im.Depth == 8) return row[k];
  return (row[2 * k] << 8) | row[2 * k + 1];
}

struct TMemWrite {
  Bytes Data;
};
// libpng's write callback appends to the TMemWrite given to png_set_write_fn; the flush callback
// has nothing to do for memory.
void WriteData(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<TMemWrite*>(png_get_io_ptr(png));
  out->Data.insert(out->Data.end(), data, data + n);
}
void FlushData(png_structp) {}

struct TMemRead {
  const Bytes* Data;
  std::size_t Pos;
};
void ReadData(png_structp png, png_bytep data, png_size_t n) {
  auto* in = static_cast<TMemRead*>(png_get_io_ptr(png));
  // png_error does not return: it jumps to the caller's setjmp, so a short file makes
  // LibpngReadRaw return false.
  if (in->Pos + n > in->Data->size()) png_error(png, "read past the end");
  std::copy_n(in->Data->begin() + static_cast<std::ptrdiff_t>(in->Pos), n, data);
  in->Pos += n;
}

// The setjmp frames hold no objects with destructors.
bool LibpngWriteRaw(const TRawImage& im, int interlace, TMemWrite* out, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, WriteData, FlushData);
  png_set_IHDR(png, info, im.Width, im.Height, im.Depth, im.ColorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!im.Palette.empty())
    png_set_PLTE(png, info, const_cast<png_colorp>(im.Palette.data()), static_cast<int>(im.Palette.size()));
  if (!im.Transparency.empty())
    png_set_tRNS(png, info, const_cast<png_bytep>(im.Transparency.data()), static_cast<int>(im.Transparency.size()), nullptr);
  png_write_info(png, info);
  // png_write_image writes every pass itself when interlacing is on, so the same full rows serve
  // both interlace modes.
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

Bytes LibpngWrite(const TRawImage& im, int interlace) {
  TMemWrite out;
  std::vector<png_bytep> rows;
  for (const auto& r : im.Rows) rows.push_back(const_cast<png_bytep>(r.data()));
  // A failed write is recorded as a test failure, and the test goes on with whatever bytes were
  // produced.
  EXPECT_TRUE(LibpngWriteRaw(im, interlace, &out, rows.data()));
  return out.Data;
}

bool LibpngReadRaw(TMemRead* in, TRawImage* im, std::vector<png_bytep>* rows, std::vector<Bytes>* storage) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, in, ReadData);
  png_read_info(png, info);
  im->Width = png_get_image_width(png, info);
  im->Height = png_get_image_height(png, info);
  im->Depth = png_get_bit_depth(png, info);
  im->ColorType = png_get_color_type(png, info);
  // Interlace handling makes png_read_image return whole deinterlaced rows, and
  // png_read_update_info must follow it before png_get_rowbytes; no other transforms are set, so
  // samples keep the file's depth and packing.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  storage->assign(im->Height, Bytes(rowBytes));
  rows->clear();
  for (auto& r : *storage) rows->push_back(r.data());
  png_read_image(png, rows->data());
  png_colorp palette = nullptr;
  int count = 0;
  // Only PLTE is copied back; tRNS is not read, so Transparency stays empty in the result.
  if (png_get_PLTE(png, info, &palette, &count)) im->Palette.assign(palette, palette + count);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool LibpngRead(const Bytes& file, TRawImage& im) {
  TMemRead in{&file, 0};
  std::vector<png_bytep> rows;
  std::vector<Bytes> storage;
  const bool ok = LibpngReadRaw(&in, &im, &rows, &storage);
  // The rows are moved into the image even when the read failed.
  im.Rows = std::move(storage);
  return ok;
}

// Compares our bitmap (and alpha) with libpng's samples the way the reader
// maps them.
void ExpectSame(const TRawImage& im, const TLinearBitmap& b, const TLinearBitmap* alpha) {
  ASSERT_EQ(b.Width, static_cast<int>(im.Width));
  ASSERT_EQ(b.Height, static_cast<int>(im.Height));
  // For 16-bit files our 8-bit planes are compared with the sample's high byte, for example 0xABCD
  // against 0xAB.
  const int hi = im.Depth == 16 ? 8 : 0;
  for (std::uint32_t y = 0; y < im.Height; ++y) {
    for (std::uint32_t x = 0; x < im.Width; ++x) {
      const std::uint8_t* p = b.ScanLine(static_cast<int>(y)) + static_cast<std::size_t>(x) * b.PixelBytes;
      const std::uint8_t* a = alpha ? alpha->ScanLine(static_cast<int>(y)) + x : nullptr;
      switch (im.ColorType) {
        case 0:
        case 4:
          if (b.PixelFormat == TPixelFormat::Gray16) {
            // A Gray16 bitmap keeps the full sample, low byte first.
            ASSERT_EQ(p[0] | (p[1] << 8), Sample(im, x, y, 0)) << x << "," << y;
          } else {
            ASSERT_EQ(p[0], Sample(im, x, y, 0)) << x << "," << y;
          }
          if (im.ColorType == 4 && a) {
            ASSERT_EQ(*a, Sample(im, x, y, 1) >> hi);
          }
          break;
        case 3:
          // For palette images the stored byte is the palette index itself.
          ASSERT_EQ(p[0], Sample(im, x, y, 0)) << x << "," << y;
          break;
        default:
          // Colour types 2 and 6 land in blue-first pixels, so red is p[2]; alpha is checked only
          // when the loader made an alpha plane.
          ASSERT_EQ(p[2], Sample(im, x, y, 0) >> hi) << x << "," << y;
          ASSERT_EQ(p[1], Sample(im, x, y, 1) >> hi);
          ASSERT_EQ(p[0], Sample(im, x, y, 2) >> hi);
          if (im.ColorType == 6 && a) {
            ASSERT_EQ(*a, Sample(im, x, y, 3) >> hi);
          }
      }
    }
  }
}

void OurRead(TPNGLoader& loader, const Bytes& file, TLinearBitmap& b) {
  TMemStream m;
  m.Write(file.data(), static_cast<int>(file.size()));
  // The stream is rewound after writing so the loader reads from the first byte.
  m.Seek(0);
  loader.LoadFromStream(m, "PNG", b);
}

Bytes OurWrite(TPNGLoader& loader, const TLinearBitmap& b) {
  TMemStream m;
  loader.SaveToStream(m, "PNG", b);
  Bytes out(static_cast<std::size_t>(m.Size()));
  m.Seek(0);
  m.Read(out.data(), static_cast<int>(out.size()));
  return out;
}

bool PngcheckAccepts(const Bytes& file) {
  // mkstemp replaces the Xs and opens a new file, so parallel runs do not share a path; a failed
  // write skips pngcheck and counts as a rejection.
  char name[] = "/tmp/pixmill-pngcheck-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return false;
  const bool written = write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
  close(fd);
  const std::string command = std::string("pngcheck -q ") + name + " >/dev/null 2>&1";
  const int status = written ? std::system(command.c_str()) : -1;
  unlink(name);
  return status == 0;
}

TEST(PngInterop, LibpngFilesOfEveryTypeDepthAndInterlaceReadToLibpngsSamples) {
  // The pairs are (colour type, bit depth), one for each combination PNG allows; a fixed seed
  // makes the noise repeat from run to run.
  const int combos[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  std::mt19937 rng(21);
  for (const auto& combo : combos) {
    for (int interlace : {0, 1}) {
      // The 1 x 5 image is narrower than most interlace passes, and 300 x 200 spans many rows and
      // filter choices.
      for (auto [w, h] : {std::pair{37u, 23u}, std::pair{1u, 5u}, std::pair{300u, 200u}}) {
        const int type = combo[0], depth = combo[1];
        SCOPED_TRACE("type " + std::to_string(type) + " depth " + std::to_string(depth) + " interlace " +
                     std::to_string(interlace) + " " + std::to_string(w) + "x" + std::to_string(h));
        TRawImage im;
        im.Width = w;
        im.Height = h;
        im.Depth = depth;
        im.ColorType = type;
        // For example, 37 pixels of gray at depth 1 pack into (37 + 7) / 8 = 5 bytes, and RGBA at
        // depth 16 into 296.
        const std::size_t rowBytes = (static_cast<std::size_t>(w) * depth * Channels(type) + 7) / 8;
        for (std::uint32_t y = 0; y < h; ++y) {
          Bytes row(rowBytes);
          // Smooth content with noise, so that libpng picks varied filters.
          for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(i / 3 + y + rng() % 7);
          im.Rows.push_back(row);
        }
        if (type == 3) {
          // The palette has 1 << depth entries, so every packed index is valid, and green equals
          // the index; tRNS gives entry 0 alpha 0 and entry 1 alpha 128.
          for (int i = 0; i < (1 << depth); ++i)
            im.Palette.push_back({static_cast<png_byte>(rng()), static_cast<png_byte>(i), static_cast<png_byte>(rng())});
          im.Transparency = {0, 128};
        }
        const Bytes file = LibpngWrite(im, interlace);
        TRawImage back;
        ASSERT_TRUE(LibpngRead(file, back));
        TPNGLoader loader;
        // The checks below read the loader's AlphaChannel and PaletteAlpha after this read.
        loader.KeepExtras = true;
        TLinearBitmap b;
        OurRead(loader, file, b);
        ExpectSame(back, b, loader.AlphaChannel.get());
        if (type == 3) {
          // Red and blue are checked per entry; green is the index by construction.
          for (std::size_t i = 0; i < back.Palette.size(); ++i) {
            ASSERT_EQ((*b.Palette)[i].Red, back.Palette[i].red);
            ASSERT_EQ((*b.Palette)[i].Blue, back.Palette[i].blue);
          }
          ASSERT_TRUE(loader.PaletteAlpha.has_value());
          EXPECT_EQ((*loader.PaletteAlpha)[1], 128);
        }
      }
    }
  }
}

TEST(PngInterop, OurFilesPassPngcheckAndReadToOurPixelsWithLibpng) {
  struct {
    const char* name;
    TPixelFormat format;
    int paletteKind;  // 0 gray ramp, 1 colour, 2 colour with 4 entries read at 2 bits
    bool alpha;
  } cases[] = {
      {"BGR24", TPixelFormat::BGR24, 0, false},      {"BGR24 + alpha", TPixelFormat::BGR24, 0, true},
      {"gray", TPixelFormat::Palette8, 0, false},    {"gray + alpha", TPixelFormat::Palette8, 0, true},
      {"palette", TPixelFormat::Palette8, 1, false}, {"palette at 2 bits", TPixelFormat::Palette8, 2, false},
      {"Gray16", TPixelFormat::Gray16, 0, false},    {"Gray16 + alpha", TPixelFormat::Gray16, 0, true},
  };
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    // The first three are the writer's named filter strategies and 0 to 4 are PNG's fixed filter
    // types (None, Sub, Up, Average, Paeth); each runs with loss levels 0 and 12.
    for (int mode : {PNGFilterMinSum, PNGFilterRuns, PNGFilterTryAll, 0, 1, 2, 3, 4}) {
      for (int loss : {0, 12}) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode) + " loss " + std::to_string(loss));
        TLinearBitmap b(61, 17, c.format);
        for (int y = 0; y < b.Height; ++y)
          for (int i = 0; i < b.Width * b.PixelBytes; ++i)
            b.ScanLine(y)[i] = static_cast<std::uint8_t>(c.paletteKind ? rng() % 4 : i / 2 + y * 3 + rng() % 5);
        TPNGLoader loader;
        loader.FilterMode = mode;
        loader.LossLevel = loss;
        loader.Gamma = 0.5;
        if (b.Palette) {
          *b.Palette = GrayPalette;
          if (c.paletteKind) {
            // Colour palettes clear all 256 entries and set four, each (60 * i, 7, 200).
            b.Palette->fill(TPaletteEntry{});
            for (int i = 0; i < 4; ++i) (*b.Palette)[i] = TPaletteEntry{static_cast<std::uint8_t>(60 * i), 7, 200};
          }
          if (c.paletteKind == 2) loader.LoadedBitsPerPixel = 2;
        }
        if (c.alpha) {
          // Alpha is a ramp of x * 4, from 0 to 240.
          loader.AlphaChannel = std::make_unique<TLinearBitmap>(61, 17, TPixelFormat::Palette8);
          for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 61; ++x) loader.AlphaChannel->ScanLine(y)[x] = static_cast<std::uint8_t>(x * 4);
        }
        const Bytes file = OurWrite(loader, b);
        EXPECT_TRUE(PngcheckAccepts(file));
        TRawImage im;
        ASSERT_TRUE(LibpngRead(file, im));
        // What we meant to write: our own reading of the file (checked
        // against the source where the write is lossless).
        TPNGLoader reader;
        reader.KeepExtras = true;
        TLinearBitmap ours;
        OurRead(reader, file, ours);
        // Our own reading is the reference because lossy writes change pixels; only the lossless
        // runs are then compared byte for byte with the source.
        ExpectSame(im, ours, reader.AlphaChannel.get());
        if (loss == 0) {
          for (int y = 0; y < b.Height; ++y)
            ASSERT_EQ(0, std::memcmp(b.ScanLine(y), ours.ScanLine(y), static_cast<std::size_t>(b.Width) * b.PixelBytes));
        }
      }
    }
  }
}

}  // namespace
