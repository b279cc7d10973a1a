// The libjpeg wrapper: round trips, gray output, and hostile or broken input.
#include "JPEGCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "JpegFixtures.h"
#include "Exceptions.h"

namespace {

// A smooth colour picture: JPEG keeps it close.
std::vector<uint8_t> Gradient(int width, int height, int channels) {
  // Fills rows top to bottom with channels bytes per pixel: the first byte ramps with x, e.g.
  // width 67 gives x 33 → 33 * 255 / 66 = 127 and x 66 → 255.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * channels];
      p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
      if (channels >= 3) {
        // For 67 x 41, x - y runs from -40 to 66, so the third byte stays within 118 to 144
        // (integer division truncates toward zero).
        p[1] = static_cast<uint8_t>(y * 255 / (height - 1));
        p[2] = static_cast<uint8_t>(128 + (x - y) / 4);
      }
      // The fourth byte is a constant filler, so two inputs that differ only there must encode the
      // same.
      if (channels == 4)
        p[3] = 0xAA;
    }
  return pixels;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& pixels, int width, int height,
                            TJPEGPixels layout, int quality = 90) {
  // The row callback must return row y with a stride of width × channels: 1 for Gray8, 3 for
  // BGR24, otherwise 4.
  const int channels = layout == TJPEGPixels::Gray8 ? 1 : layout == TJPEGPixels::BGR24 ? 3 : 4;
  TJPEGEncoder encoder;
  return encoder.Encode(width, height, layout, quality, [&](int y) {
    return pixels.data() + static_cast<size_t>(y) * width * channels;
  });
}

struct TDecoded {
  int Width = 0, Height = 0;
  TJPEGPixels Pixels = TJPEGPixels::BGR24;
  std::vector<uint8_t> Data;
};

// Sizes the output from what the decoder reports: one byte per pixel for Gray8, otherwise three.
TDecoded Decode(const std::vector<uint8_t>& file) {
  TJPEGMemorySource source(file.data(), file.size());
  TJPEGDecoder decoder(source);
  TDecoded out;
  out.Width = decoder.Width();
  out.Height = decoder.Height();
  out.Pixels = decoder.Pixels();
  const size_t rowBytes = static_cast<size_t>(out.Width) * (out.Pixels == TJPEGPixels::Gray8 ? 1 : 3);
  // Prefilled with 0x55, so any row the decoder never writes keeps that value and shows up in the
  // comparison.
  out.Data.assign(rowBytes * out.Height, 0x55);
  decoder.Decode([&](int y) { return out.Data.data() + rowBytes * y; });
  return out;
}

// Averages the absolute byte difference over a's size; a size mismatch is recorded as a failure,
// but the loop still stops at the shorter vector. An empty a gives 0.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    sum += std::abs(a[i] - b[i]);
  return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

TEST(JPEGCodecTest, ColourRoundTripStaysClose) {
  const auto pixels = Gradient(67, 41, 3);
  const auto file = Encode(pixels, 67, 41, TJPEGPixels::BGR24);
  ASSERT_GE(file.size(), 4u);
  // 0xFF 0xD8 is the JPEG start-of-image marker.
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);
  const TDecoded decoded = Decode(file);
  EXPECT_EQ(decoded.Width, 67);
  EXPECT_EQ(decoded.Height, 41);
  EXPECT_EQ(decoded.Pixels, TJPEGPixels::BGR24);
  EXPECT_LT(MeanDifference(pixels, decoded.Data), 3.0);
}

TEST(JPEGCodecTest, GrayInputGivesOneComponentFileAndGrayOutput) {
  const auto pixels = Gradient(33, 20, 1);
  const auto file = Encode(pixels, 33, 20, TJPEGPixels::Gray8);
  TJPEGMemorySource source(file.data(), file.size());
  TJPEGDecoder decoder(source);
  // One component in the file shows the gray input was not widened to three channels.
  EXPECT_EQ(decoder.ComponentCount(), 1);
  EXPECT_EQ(decoder.Pixels(), TJPEGPixels::Gray8);
  EXPECT_LT(MeanDifference(pixels, Decode(file).Data), 2.0);
}

TEST(JPEGCodecTest, FourByteInputEncodesLikeThreeByteInput) {
  const auto bgrx = Gradient(20, 12, 4);
  std::vector<uint8_t> bgr;
  for (size_t i = 0; i < bgrx.size(); i += 4)
    bgr.insert(bgr.end(), bgrx.begin() + i, bgrx.begin() + i + 3);
  EXPECT_EQ(Encode(bgrx, 20, 12, TJPEGPixels::BGRX32), Encode(bgr, 20, 12, TJPEGPixels::BGR24));
}

// The third call repeats the first, so byte-equal output proves nothing from the quality-5 call
// carries over in the reused encoder.
TEST(JPEGCodecTest, QualityChangesSizeAndOneEncoderEncodesRepeatedly) {
  const auto pixels = Gradient(64, 64, 3);
  TJPEGEncoder encoder;
  auto rows = [&](int y) { return pixels.data() + static_cast<size_t>(y) * 64 * 3; };
  const auto high = encoder.Encode(64, 64, TJPEGPixels::BGR24, 95, rows);
  const auto low = encoder.Encode(64, 64, TJPEGPixels::BGR24, 5, rows);
  const auto again = encoder.Encode(64, 64, TJPEGPixels::BGR24, 95, rows);
  EXPECT_GT(high.size(), low.size());
  EXPECT_EQ(high, again);
}

// Throws halfway through the 40 rows; the same encoder must then finish a full encode, so its
// compressor state has to be reset after the exception.
TEST(JPEGCodecTest, EncoderRecoversFromAThrowingRowSource) {
  const auto pixels = Gradient(16, 40, 3);
  TJPEGEncoder encoder;
  EXPECT_THROW(encoder.Encode(16, 40, TJPEGPixels::BGR24, 90,
                              [&](int y) -> const uint8_t* {
                                if (y == 20)
                                  throw EInOutError("row source failed");
                                return pixels.data() + static_cast<size_t>(y) * 16 * 3;
                              }),
               EInOutError);
  const auto file = encoder.Encode(16, 40, TJPEGPixels::BGR24, 90, [&](int y) {
    return pixels.data() + static_cast<size_t>(y) * 16 * 3;
  });
  EXPECT_EQ(Decode(file).Width, 16);
}

TEST(JPEGCodecTest, EncoderRejectsSizesLibjpegCannotWrite) {
  // 70000 bytes covers one 66000-byte gray row, so the callback returns a valid pointer even if
  // the encoder asked for rows.
  std::vector<uint8_t> row(70000, 0);
  TJPEGEncoder encoder;
  EXPECT_THROW(encoder.Encode(0, 5, TJPEGPixels::Gray8, 90, [&](int) { return row.data(); }), EJPEG);
  try {
    encoder.Encode(66000, 1, TJPEGPixels::Gray8, 90, [&](int) { return row.data(); });
    FAIL() << "no error for a width above libjpeg's limit";
  } catch (const EJPEG& e) {
    EXPECT_STREQ(e.what(), "Maximum supported image dimension is 65500 pixels");
  }
}

// A source that fails after some bytes, as a broken file read would.
class TFailingSource : public TJPEGSource {
 public:
  // Hands out bytes until FailAt and throws on the next call. With FailAt 10, a request for 4096
  // returns 10 bytes, then the following call throws. Past the end of Data it returns 0.
  TFailingSource(const std::vector<uint8_t>& data, size_t failAt) : Data(data), FailAt(failAt) {}
  size_t Read(uint8_t* buffer, size_t count) override {
    if (Offset >= FailAt)
      throw EInOutError("Read less than expected");
    const size_t n = std::min({count, FailAt - Offset, Data.size() - Offset});
    std::memcpy(buffer, Data.data() + Offset, n);
    Offset += n;
    return n;
  }

 private:
  const std::vector<uint8_t>& Data;
  size_t FailAt;
  size_t Offset = 0;
};

// The exception from the source must reach the caller as EInOutError, not be turned into a libjpeg
// error.
TEST(JPEGCodecTest, SourceErrorsPassThroughUnchanged) {
  const auto file = Encode(Gradient(300, 300, 3), 300, 300, TJPEGPixels::BGR24);
  {
    // Failing at byte 10 stops the header read, so the constructor throws.
    TFailingSource source(file, 10);
    EXPECT_THROW(TJPEGDecoder decoder(source), EInOutError);
  }
  {
    // Failing halfway lets the header through and breaks the pixel data, so only Decode throws.
    TFailingSource source(file, file.size() / 2);
    TJPEGDecoder decoder(source);
    std::vector<uint8_t> row(300 * 3);
    EXPECT_THROW(decoder.Decode([&](int) { return row.data(); }), EInOutError);
  }
}

TEST(JPEGCodecTest, BrokenFilesGiveLibjpegMessages) {
  const auto good = Encode(Gradient(40, 30, 3), 40, 30, TJPEGPixels::BGR24);
  // A null Message accepts any text, but every case must still throw EJPEG with a non-empty
  // message; another exception type escapes the catch and fails the test.
  struct {
    const char* Name;
    std::vector<uint8_t> File;
    const char* Message;  // null: any message
  } cases[] = {
      {"empty", {}, nullptr},
      {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}, "Not a JPEG file: starts with 0x47 0x49"},
      {"SOI only", {0xFF, 0xD8}, nullptr},
      {"garbage after SOI", {0xFF, 0xD8, 1, 2, 3, 4, 5, 6, 7, 8, 9}, nullptr},
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 100), nullptr},
      {"zero width", WithFrameSize(good, 0, 30), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      Decode(c.File);
      ADD_FAILURE() << "no error";
    } catch (const EJPEG& e) {
      EXPECT_GT(std::strlen(e.what()), 0u);
      if (c.Message != nullptr) {
        EXPECT_STREQ(e.what(), c.Message);
      }
    }
  }
}

TEST(JPEGCodecTest, TruncatedImageDataStillDecodes) {
  const auto pixels = Gradient(64, 64, 3);
  const auto good = Encode(pixels, 64, 64, TJPEGPixels::BGR24);
  // Keeps three quarters of the bytes. The decoder still returns the full 64 × 64 image rather
  // than throwing.
  const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() * 3 / 4));
  const TDecoded decoded = Decode(cut);
  EXPECT_EQ(decoded.Width, 64);
  EXPECT_EQ(decoded.Height, 64);
  // The top rows came through; libjpeg fills the missing part.
  const std::vector<uint8_t> top(pixels.begin(), pixels.begin() + 64 * 3 * 8);
  const std::vector<uint8_t> decodedTop(decoded.Data.begin(), decoded.Data.begin() + 64 * 3 * 8);
  EXPECT_LT(MeanDifference(top, decodedTop), 3.0);
}

TEST(JPEGCodecTest, LargeDeclaredSizeIsReportedBeforeDecoding) {
  const auto good = Encode(Gradient(40, 30, 3), 40, 30, TJPEGPixels::BGR24);
  // Only the frame header is rewritten, so the declared size no longer matches the scan data. The
  // test stops after reading the header.
  const auto huge = WithFrameSize(good, 65500, 65500);
  TJPEGMemorySource source(huge.data(), huge.size());
  TJPEGDecoder decoder(source);  // reading the header allocates nothing big
  EXPECT_EQ(decoder.Width(), 65500);
  EXPECT_EQ(decoder.Height(), 65500);
}

// A file written by libjpeg itself (not through our encoder), for layouts our
// encoder never makes: rows of width x components bytes in the given colour
// space, defaults, then whatever configure sets.
template <class TConfigure>
std::vector<uint8_t> LibjpegFile(const std::vector<uint8_t>& pixels, int width, int height, int components,
                                 J_COLOR_SPACE space, TConfigure configure) {
  // Goes straight to libjpeg with its standard error manager.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the output buffer with malloc, so it is copied into the vector and
  // released with std::free after the compressor is destroyed.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  // Runs after jpeg_set_defaults so its settings override the defaults, and before
  // jpeg_start_compress, which fixes them.
  configure(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // JSAMPROW is non-const, hence the const_cast; libjpeg only reads input rows.
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() +
                                        static_cast<size_t>(cinfo.next_scanline) * width * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// A progressive file with its last scan repeated: libjpeg only warns about
// such a bogus progression, so the scan limit has to end it.
std::vector<uint8_t> ProgressiveWithRepeatedScan(int repeats) {
  const std::vector<uint8_t> file = LibjpegFile(Gradient(16, 16, 3), 16, 16, 3, JCS_RGB,
                                                [](jpeg_compress_struct& cinfo) { jpeg_simple_progression(&cinfo); });
  // Finds the last start-of-scan marker (0xFF 0xDA), searching past the two-byte SOI.
  size_t lastScan = 0;
  for (size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA)
      lastScan = i;
  // The scan runs from that marker up to, but not including, the closing 0xFF 0xD9.
  const std::vector<uint8_t> scan(file.begin() + static_cast<long>(lastScan), file.end() - 2);
  // Drops the end-of-image marker, appends the scan repeats times, then restores the marker at the
  // end.
  std::vector<uint8_t> out(file.begin(), file.end() - 2);
  for (int i = 0; i < repeats; ++i)
    out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

TEST(JPEGCodecTest, ScanCountIsLimited) {
  // Three extra scans stay under the limit and decode normally.
  EXPECT_EQ(Decode(ProgressiveWithRepeatedScan(3)).Width, 16);
  try {
    // Ten scans beyond MaxJPEGScans must end with the dedicated message rather than decode.
    Decode(ProgressiveWithRepeatedScan(MaxJPEGScans + 10));
    FAIL() << "no error";
  } catch (const EJPEG& e) {
    EXPECT_STREQ(e.what(), "JPEG file has too many scans");
  }
}

TEST(JPEGCodecTest, CMYKFilesDecodeToBGR) {
  // Pure cyan in inverted (Adobe) CMYK: C ink full, others none.
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 8 * 8; ++i)
    pixels.insert(pixels.end(), {0, 255, 255, 255});
  // Quality 100 keeps the solid colour within the tolerance of 3 after decoding.
  const std::vector<uint8_t> file = LibjpegFile(pixels, 8, 8, 4, JCS_CMYK,
                                                [](jpeg_compress_struct& cinfo) { jpeg_set_quality(&cinfo, 100, TRUE); });
  const TDecoded decoded = Decode(file);
  ASSERT_EQ(decoded.Pixels, TJPEGPixels::BGR24);
  // The output is laid out blue, green, red, so cyan comes back as full blue and green with no
  // red.
  EXPECT_NEAR(decoded.Data[0], 255, 3);  // blue
  EXPECT_NEAR(decoded.Data[1], 255, 3);  // green
  EXPECT_NEAR(decoded.Data[2], 0, 3);    // red
}

}  // namespace
