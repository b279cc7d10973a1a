// The libjpeg wrapper behind the JPEG format: a decoder that writes into
// rows the caller provides, and an encoder that reads rows from the caller
// and produces the file in memory. libjpeg's fatal errors come out as EJPEG
// exceptions carrying libjpeg's own message; warnings about corrupt data are
// ignored, so whatever libjpeg can finish decoding is delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Where the decoder gets its bytes. Read delivers up to count bytes and
// returns how many it delivered; 0 means the end of the data. It may throw:
// the exception reaches the decoder's caller unchanged.
class TJPEGSource {
 public:
  virtual ~TJPEGSource() = default;
  virtual size_t Read(uint8_t* buffer, size_t count) = 0;
};

// A source over bytes in memory (not copied; they must outlive the source).
class TJPEGMemorySource : public TJPEGSource {
 public:
  TJPEGMemorySource(const uint8_t* data, size_t size) : Data(data), Size(size) {}
  size_t Read(uint8_t* buffer, size_t count) override;

 private:
  const uint8_t* Data;
  size_t Size;
  size_t Offset = 0;
};

// Pixel layouts the codec reads and writes.
enum class TJPEGPixels {
  Gray8,   // one byte per pixel
  BGR24,   // blue, green, red
  BGRX32,  // blue, green, red and an unused fourth byte (encoder input only)
};

// Decodes one JPEG: the constructor reads the header, Decode the pixels.
// Decoding is at full size with the accurate integer DCT and smooth chroma
// upsampling. One-component files decode to Gray8, all others to BGR24
// (CMYK and YCCK files are converted to BGR24 here).
class TJPEGDecoder {
 public:
  // Reads the header; throws EJPEG on a file libjpeg cannot read.
  explicit TJPEGDecoder(TJPEGSource& source);
  ~TJPEGDecoder();
  TJPEGDecoder(const TJPEGDecoder&) = delete;
  TJPEGDecoder& operator=(const TJPEGDecoder&) = delete;

  int Width() const;
  int Height() const;
  TJPEGPixels Pixels() const;  // Gray8 or BGR24
  int ComponentCount() const;  // components stored in the file

  // Decodes every row, top row first. rowAt (y) returns where row y goes:
  // Width bytes for Gray8, Width * 3 for BGR24. Throws EJPEG on a fatal
  // decoder error; the rows written so far stay as they are.
  void Decode(const std::function<uint8_t*(int y)>& rowAt);

  struct TState;

 private:
  std::unique_ptr<TState> State;
};

// The most scans a multi-scan (progressive) file may have: each scan makes
// the decoder pass over the whole image again, so a small hostile file with
// thousands of scans would otherwise take minutes.
inline constexpr int MaxJPEGScans = 500;

// Encodes images with libjpeg: baseline, standard quality scaling, 4:2:0
// chroma subsampling for colour, accurate integer DCT, JFIF header. One
// encoder can encode several times (the size-limit search does).
class TJPEGEncoder {
 public:
  TJPEGEncoder();
  ~TJPEGEncoder();
  TJPEGEncoder(const TJPEGEncoder&) = delete;
  TJPEGEncoder& operator=(const TJPEGEncoder&) = delete;

  // Encodes a width x height image at quality 1..100 (clamped). rowAt (y)
  // returns row y in the layout `input`, rows asked for top to bottom; the
  // row only has to stay valid until the next call. Gray8 input gives a
  // one-component JPEG, the others three components. Throws EJPEG on encoder
  // errors; exceptions of rowAt pass through.
  std::vector<uint8_t> Encode(int width, int height, TJPEGPixels input, int quality,
                              const std::function<const uint8_t*(int y)>& rowAt);

  struct TState;

 private:
  std::unique_ptr<TState> State;
};
