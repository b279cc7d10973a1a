// ResizeFiltered: line-filter resampling of whole bitmaps, channel by
// channel, through the two-pass plane resampler.
#include <cmath>
#include <memory>
#include <vector>

#include "GammaTables.h"
#include "Interpolation.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"
#include "PlaneResampler.h"
#include "ResampleSupport.h"

namespace {

// Everything one channel task needs; shared read-only by the tasks.
struct TResizeJob {
  const TLinearBitmap* Source;
  TLinearBitmap* Result;
  int NewWidth;
  int NewHeight;
  TLineFilter Filter;
  bool Gamma;
  TGammaDecodeTable Decode;                  // identity when plain
  std::unique_ptr<TGammaEncodeTable> Encode;  // null when plain
};

// One byte channel (offset within the pixel) of the source resampled into
// the same channel of the result.
void ResizeByteChannel(const TResizeJob& job, int channel) {
  const TLinearBitmap& src = *job.Source;
  TLinearBitmap& dst = *job.Result;
  const int step = src.PixelBytes;
  const int width = src.Width;
  auto load = [&](int y, float* out, int outStep) {
    const std::uint8_t* p = src.ScanLine(y) + channel;
    for (int x = 0; x < width; ++x) out[static_cast<std::ptrdiff_t>(x) * outStep] = job.Decode[p[x * step]];
  };
  auto store = [&](int y, const float* values) {
    std::uint8_t* p = dst.ScanLine(y) + channel;
    const int n = job.NewWidth;
    if (job.Encode) {
      for (int x = 0; x < n; ++x) p[x * step] = GammaEncode(*job.Encode, values[x]);
    } else {
      for (int x = 0; x < n; ++x) p[x * step] = RoundToByte(values[x]);
    }
  };
  ResamplePlane(src.Width, src.Height, job.NewWidth, job.NewHeight, job.Filter, load, store);
}

// Gray16: the 16-bit values, in linear light through the same power law on
// a 0..65535 scale when gamma is on.
void ResizeGray16(const TResizeJob& job, float gamma) {
  const TLinearBitmap& src = *job.Source;
  TLinearBitmap& dst = *job.Result;
  std::vector<float> decode;
  if (job.Gamma) {
    decode.resize(65536);
    for (int v = 0; v < 65536; ++v) decode[v] = static_cast<float>(65535.0 * std::pow(v / 65535.0, gamma));
  }
  const double inverse = 1.0 / gamma;
  auto load = [&](int y, float* out, int outStep) {
    const std::uint8_t* p = src.ScanLine(y);
    for (int x = 0; x < src.Width; ++x) {
      const int v = p[2 * x] | (p[2 * x + 1] << 8);
      out[static_cast<std::ptrdiff_t>(x) * outStep] = job.Gamma ? decode[v] : static_cast<float>(v);
    }
  };
  auto store = [&](int y, const float* values) {
    std::uint8_t* p = dst.ScanLine(y);
    for (int x = 0; x < job.NewWidth; ++x) {
      double v = values[x];
      if (job.Gamma && v > 0.0) v = 65535.0 * std::pow(v / 65535.0, inverse);
      const long level = !(v > 0.0) ? 0 : v >= 65535.0 ? 65535 : std::lrint(v);
      p[2 * x] = static_cast<std::uint8_t>(level & 0xFF);
      p[2 * x + 1] = static_cast<std::uint8_t>(level >> 8);
    }
  };
  ResamplePlane(src.Width, src.Height, job.NewWidth, job.NewHeight, job.Filter, load, store);
}

// The channel tasks of a colour image: item k resamples channel k. The
// tasks run one after the other on the calling thread and each spreads its
// rows over all processors: three concurrent channel tasks would leave a
// core idle for a third of the time on a two-core machine (and crowd a
// larger one with nested threads), while the row blocks divide evenly. The
// result does not depend on the order.
class TResizeImageProcess : public TMultiCoreProcess {
 public:
  explicit TResizeImageProcess(const TResizeJob& job) : Job(job) {}
  void Work(TMultiCoreProcessThread*, void* item) override {
    ResizeByteChannel(Job, static_cast<int>(reinterpret_cast<std::intptr_t>(item)));
  }
  const TResizeJob& Job;
};

}  // namespace

void ResizeFiltered(TLinearBitmap& image, int newWidth, int newHeight, float gamma,
                    TLinearBitmap* destination, const TLineFilter& filter) {
  const bool separate = IsSeparate(image, destination);
  if (separate && newWidth == 0 && newHeight == 0) {
    newWidth = destination->Width;
    newHeight = destination->Height;
  }
  if (newWidth == image.Width && newHeight == image.Height) {
    if (separate) destination->Assign(image);
    return;
  }
  if (newWidth <= 0 || newHeight <= 0) throw ELinearBitmap("Invalid image size");
  if (!image.HasData) {
    if (separate) destination->Release();
    return;
  }
  const TPixelFormat format = image.PixelFormat;
  CheckBitmapSize(newWidth, newHeight, image.PixelBytes);

  TResizeJob job{&image, nullptr, newWidth, newHeight, filter, gamma != 1.0f, {}, nullptr};
  if (job.Gamma) {
    GammaDecodeTable(job.Decode, gamma);
    job.Encode = std::make_unique<TGammaEncodeTable>();
    GammaEncodeTable(*job.Encode, gamma);
  } else {
    for (int i = 0; i < 256; ++i) job.Decode[i] = static_cast<float>(i);
  }

  TLinearBitmap temporary;
  TLinearBitmap& result = separate ? *destination : temporary;
  result.Release();
  result.Allocate(newWidth, newHeight, format);
  if (format == TPixelFormat::Palette8) *result.Palette = *image.Palette;
  job.Result = &result;

  switch (format) {
    case TPixelFormat::Gray16:
      ResizeGray16(job, gamma);
      break;
    case TPixelFormat::BGR24:
    case TPixelFormat::BGR32: {
      TResizeImageProcess process(job);
      for (std::intptr_t k = 0; k < image.PixelBytes; ++k) process.Work(nullptr, reinterpret_cast<void*>(k));
      break;
    }
    default:
      ResizeByteChannel(job, 0);
      break;
  }
  if (!separate) image.TakeStorage(temporary);
}
