// ResizeFiltered: line-filter resampling of whole bitmaps, channel by
// channel, through the two-pass plane resampler.
#include "ResizeFiltered.h"

#include <cmath>
#include <vector>

#include "Interpolation.h"
#include "LinarBitmap.h"
#include "OpKit.h"
#include "PlaneResampler.h"

namespace {

// One byte channel (offset within the pixel) of the source resampled into
// the same channel of the result.
void ResizeByteChannel(const TLinearBitmap& src, TLinearBitmap& dst, int channel, const TLineFilter& filter,
                       const TGammaCoder& coder) {
  const int step = src.PixelBytes;
  auto load = [&](int y, float* out, int outStep) {
    coder.DecodeRow(src.ScanLine(y) + channel, step, src.Width, out, outStep);
  };
  auto store = [&](int y, const float* values) { coder.EncodeRow(values, dst.Width, dst.ScanLine(y) + channel, step); };
  ResamplePlane(src.Width, src.Height, dst.Width, dst.Height, filter, load, store);
}

// Gray16: the 16-bit values, in linear light through the same power law on
// a 0..65535 scale when gamma is on.
void ResizeGray16(const TLinearBitmap& src, TLinearBitmap& dst, const TLineFilter& filter, float gamma) {
  const bool linear = gamma != 1.0f;
  std::vector<float> decode;
  if (linear) {
    decode.resize(65536);
    for (int v = 0; v < 65536; ++v) decode[v] = static_cast<float>(65535.0 * std::pow(v / 65535.0, gamma));
  }
  const double inverse = 1.0 / gamma;
  auto load = [&](int y, float* out, int outStep) {
    const std::uint8_t* p = src.ScanLine(y);
    for (int x = 0; x < src.Width; ++x) {
      const int v = p[2 * x] | (p[2 * x + 1] << 8);
      out[static_cast<std::ptrdiff_t>(x) * outStep] = linear ? decode[v] : static_cast<float>(v);
    }
  };
  auto store = [&](int y, const float* values) {
    std::uint8_t* p = dst.ScanLine(y);
    for (int x = 0; x < dst.Width; ++x) {
      double v = values[x];
      if (linear && v > 0.0) v = 65535.0 * std::pow(v / 65535.0, inverse);
      const std::uint16_t level = RoundToWord(v);
      p[2 * x] = static_cast<std::uint8_t>(level & 0xFF);
      p[2 * x + 1] = static_cast<std::uint8_t>(level >> 8);
    }
  };
  ResamplePlane(src.Width, src.Height, dst.Width, dst.Height, filter, load, store);
}

}  // namespace

void ResizeFiltered(TLinearBitmap& image, int newWidth, int newHeight, float gamma,
                    TLinearBitmap* destination, const TLineFilter& filter) {
  TResultTarget target(image, destination);
  if (target.Separate() && newWidth == 0 && newHeight == 0) {
    newWidth = destination->Width;
    newHeight = destination->Height;
  }
  if (newWidth == image.Width && newHeight == image.Height) {
    if (target.Separate()) destination->Assign(image);
    return;
  }
  CheckNewSize(newWidth, newHeight);
  if (!image.HasData) {
    if (target.Separate()) destination->Release();
    return;
  }
  TLinearBitmap& result = target.Allocate(newWidth, newHeight);

  switch (image.PixelFormat) {
    case TPixelFormat::Gray16:
      ResizeGray16(image, result, filter, gamma);
      break;
    case TPixelFormat::BGR24:
    case TPixelFormat::BGR32: {
      // The channels run one after the other, each spreading its rows over
      // every processor: concurrent channel tasks would leave a core idle
      // for a third of the time on a two-core machine, while row bands
      // divide evenly. The result does not depend on the order.
      const TGammaCoder coder(gamma);
      for (int k = 0; k < image.PixelBytes; ++k) ResizeByteChannel(image, result, k, filter, coder);
      break;
    }
    default: {
      const TGammaCoder coder(gamma);
      ResizeByteChannel(image, result, 0, filter, coder);
      break;
    }
  }
  target.Finish();
}
