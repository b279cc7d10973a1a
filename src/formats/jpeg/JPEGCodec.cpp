// libjpeg wrapper. libjpeg reports fatal errors by calling error_exit, which
// must not return; we longjmp back to a small guard function that holds no
// C++ objects with destructors, and throw only after the guard has returned.
// Callbacks that run C++ code that may throw (reading the source, growing the
// output) catch everything, keep the exception and leave through error_exit.
#include "JPEGCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "Exceptions.h"

size_t TJPEGMemorySource::Read(uint8_t* buffer, size_t count) {
  const size_t n = std::min(count, Size - Offset);
  if (n > 0)
    std::memcpy(buffer, Data + Offset, n);
  Offset += n;
  return n;
}

namespace {

constexpr size_t InputChunkBytes = 65536;
constexpr int RowBatch = 16;  // rows the decoder asks libjpeg for per call

// libjpeg's error manager extended by the jump target and the message of the
// fatal error that ended the last libjpeg call.
struct TErrorManager {
  jpeg_error_mgr Pub;  // first, so libjpeg's pointer converts back
  jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

TErrorManager* ErrorOf(j_common_ptr cinfo) {
  return reinterpret_cast<TErrorManager*>(cinfo->err);
}

// Leaves the current libjpeg call with the given message (or libjpeg's own
// for the pending message code when message is null).
[[noreturn]] void Leave(j_common_ptr cinfo, const char* message) {
  TErrorManager* err = ErrorOf(cinfo);
  if (message != nullptr) {
    std::snprintf(err->Message, sizeof err->Message, "%s", message);
  } else {
    (*cinfo->err->format_message)(cinfo, err->Message);
  }
  longjmp(err->Jump, 1);
}

void ErrorExit(j_common_ptr cinfo) { Leave(cinfo, nullptr); }
// Warnings (corrupt data that libjpeg works around) and trace messages are
// not shown: a decode that libjpeg can finish delivers its image.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

void InitErrorManager(TErrorManager& err) {
  jpeg_std_error(&err.Pub);
  err.Pub.error_exit = ErrorExit;
  err.Pub.emit_message = EmitMessage;
  err.Pub.output_message = OutputMessage;
  err.Message[0] = 0;
}

// Guards: each runs libjpeg calls and returns false when libjpeg left
// through error_exit. They must hold no objects with destructors.

bool GuardedCreateDecompress(j_decompress_ptr cinfo, TErrorManager* err) {
  if (setjmp(err->Jump))
    return false;
  jpeg_create_decompress(cinfo);
  return true;
}

bool GuardedReadHeader(j_decompress_ptr cinfo, TErrorManager* err) {
  if (setjmp(err->Jump))
    return false;
  jpeg_read_header(cinfo, TRUE);
  return true;
}

bool GuardedStartDecompress(j_decompress_ptr cinfo, TErrorManager* err) {
  if (setjmp(err->Jump))
    return false;
  jpeg_start_decompress(cinfo);
  return true;
}

bool GuardedReadScanlines(j_decompress_ptr cinfo, TErrorManager* err, JSAMPARRAY rows,
                          JDIMENSION count, JDIMENSION* done) {
  if (setjmp(err->Jump))
    return false;
  *done = jpeg_read_scanlines(cinfo, rows, count);
  return true;
}

bool GuardedCreateCompress(j_compress_ptr cinfo, TErrorManager* err) {
  if (setjmp(err->Jump))
    return false;
  jpeg_create_compress(cinfo);
  return true;
}

bool GuardedStartCompress(j_compress_ptr cinfo, TErrorManager* err, int quality) {
  if (setjmp(err->Jump))
    return false;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->dct_method = JDCT_ISLOW;
  jpeg_start_compress(cinfo, TRUE);
  return true;
}

bool GuardedWriteScanlines(j_compress_ptr cinfo, TErrorManager* err, JSAMPARRAY rows,
                           JDIMENSION count, JDIMENSION* done) {
  if (setjmp(err->Jump))
    return false;
  *done = jpeg_write_scanlines(cinfo, rows, count);
  return true;
}

bool GuardedFinishCompress(j_compress_ptr cinfo, TErrorManager* err) {
  if (setjmp(err->Jump))
    return false;
  jpeg_finish_compress(cinfo);
  return true;
}

// CMYK (as libjpeg returns it: inverted when the file carries Adobe's marker,
// which is how Adobe's programs write it) to blue, green, red.
void CMYKRowToBGR(const uint8_t* cmyk, uint8_t* bgr, int width, bool inverted) {
  for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    bgr[0] = static_cast<uint8_t>((y * k + 127) / 255);
    bgr[1] = static_cast<uint8_t>((m * k + 127) / 255);
    bgr[2] = static_cast<uint8_t>((c * k + 127) / 255);
  }
}

}  // namespace

// ---------------------------------------------------------------- decoder

struct TJPEGDecoder::TState {
  jpeg_decompress_struct Info{};
  TErrorManager Error{};
  jpeg_source_mgr SourceManager{};
  jpeg_progress_mgr Progress{};
  TJPEGSource* Source = nullptr;
  std::exception_ptr SourceError;  // what the source threw, rethrown later
  std::unique_ptr<uint8_t[]> Input = std::make_unique<uint8_t[]>(InputChunkBytes);
  bool Created = false;
  bool CMYK = false;

  TState() = default;
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;
  ~TState() {
    if (Created)
      jpeg_destroy_decompress(&Info);
  }

  // Reads the next chunk; returns false (keeping the exception) on failure.
  bool ReadChunk(size_t& got) noexcept {
    try {
      got = Source->Read(Input.get(), InputChunkBytes);
      if (got > InputChunkBytes)
        got = InputChunkBytes;
      return true;
    } catch (...) {
      SourceError = std::current_exception();
      return false;
    }
  }

  [[noreturn]] void Fail() {
    if (SourceError)
      std::rethrow_exception(SourceError);
    throw EJPEG(Error.Message);
  }
};

namespace {

TJPEGDecoder::TState* DecoderState(j_decompress_ptr cinfo) {
  return static_cast<TJPEGDecoder::TState*>(cinfo->client_data);
}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  TJPEGDecoder::TState* state = DecoderState(cinfo);
  size_t got = 0;
  if (!state->ReadChunk(got))
    Leave(reinterpret_cast<j_common_ptr>(cinfo), "Error reading JPEG data");
  if (got == 0) {
    // At the end of the data: warn and insert a fake end-of-image marker, so
    // libjpeg finishes a truncated file with what it has.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    state->Input[0] = 0xFF;
    state->Input[1] = JPEG_EOI;
    got = 2;
  }
  cinfo->src->next_input_byte = state->Input.get();
  cinfo->src->bytes_in_buffer = got;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0)
    return;
  jpeg_source_mgr* src = cinfo->src;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void LimitScans(j_common_ptr cinfo) {
  auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (dinfo->input_scan_number > MaxJPEGScans)
    Leave(cinfo, "JPEG file has too many scans");
}

}  // namespace

TJPEGDecoder::TJPEGDecoder(TJPEGSource& source) : State(std::make_unique<TState>()) {
  TState& s = *State;
  s.Source = &source;
  InitErrorManager(s.Error);
  s.Info.err = &s.Error.Pub;
  if (!GuardedCreateDecompress(&s.Info, &s.Error))
    s.Fail();
  s.Created = true;
  s.Info.client_data = &s;
  s.SourceManager.init_source = InitSource;
  s.SourceManager.fill_input_buffer = FillInputBuffer;
  s.SourceManager.skip_input_data = SkipInputData;
  s.SourceManager.resync_to_restart = jpeg_resync_to_restart;
  s.SourceManager.term_source = TermSource;
  s.Info.src = &s.SourceManager;
  s.Progress.progress_monitor = LimitScans;
  s.Info.progress = &s.Progress;
  if (!GuardedReadHeader(&s.Info, &s.Error))
    s.Fail();

  switch (s.Info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      s.Info.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      s.Info.out_color_space = JCS_CMYK;
      s.CMYK = true;
      break;
    default:
      s.Info.out_color_space = JCS_EXT_BGR;
      break;
  }
  s.Info.dct_method = JDCT_ISLOW;
  s.Info.do_fancy_upsampling = TRUE;
  s.Info.do_block_smoothing = TRUE;
}

TJPEGDecoder::~TJPEGDecoder() = default;

int TJPEGDecoder::Width() const { return static_cast<int>(State->Info.image_width); }
int TJPEGDecoder::Height() const { return static_cast<int>(State->Info.image_height); }
int TJPEGDecoder::ComponentCount() const { return State->Info.num_components; }

TJPEGPixels TJPEGDecoder::Pixels() const {
  return State->Info.out_color_space == JCS_GRAYSCALE ? TJPEGPixels::Gray8 : TJPEGPixels::BGR24;
}

void TJPEGDecoder::Decode(const std::function<uint8_t*(int y)>& rowAt) {
  TState& s = *State;
  if (!GuardedStartDecompress(&s.Info, &s.Error))
    s.Fail();
  const int width = static_cast<int>(s.Info.output_width);
  const int height = static_cast<int>(s.Info.output_height);
  std::vector<uint8_t> cmyk;
  if (s.CMYK)
    cmyk.resize(static_cast<size_t>(width) * 4 * RowBatch);
  const bool inverted = s.Info.saw_Adobe_marker != 0;

  JSAMPROW rows[RowBatch];
  int y = 0;
  while (y < height) {
    const int count = std::min(RowBatch, height - y);
    for (int i = 0; i < count; ++i)
      rows[i] = s.CMYK ? cmyk.data() + static_cast<size_t>(i) * width * 4 : rowAt(y + i);
    JDIMENSION done = 0;
    if (!GuardedReadScanlines(&s.Info, &s.Error, rows, static_cast<JDIMENSION>(count), &done))
      s.Fail();
    if (done == 0)
      throw EJPEG("JPEG decoder delivered no rows");
    if (s.CMYK)
      for (JDIMENSION i = 0; i < done; ++i)
        CMYKRowToBGR(rows[i], rowAt(y + static_cast<int>(i)), width, inverted);
    y += static_cast<int>(done);
  }
  // The trailer after the last row is not read: the image is complete.
  jpeg_abort_decompress(&s.Info);
}

// ---------------------------------------------------------------- encoder

struct TJPEGEncoder::TState {
  jpeg_compress_struct Info{};
  TErrorManager Error{};
  jpeg_destination_mgr Destination{};
  std::vector<uint8_t> Output;
  size_t InitialSize = 0;
  std::exception_ptr DestinationError;
  bool Created = false;

  TState() = default;
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;
  ~TState() {
    if (Created)
      jpeg_destroy_compress(&Info);
  }

  bool Grow() noexcept {
    try {
      Output.resize(Output.size() * 2);
      return true;
    } catch (...) {
      DestinationError = std::current_exception();
      return false;
    }
  }

  bool Start() noexcept {
    try {
      Output.clear();
      Output.resize(InitialSize);
      return true;
    } catch (...) {
      DestinationError = std::current_exception();
      return false;
    }
  }

  [[noreturn]] void Fail() {
    jpeg_abort_compress(&Info);
    if (DestinationError) {
      std::exception_ptr error = DestinationError;
      DestinationError = nullptr;
      std::rethrow_exception(error);
    }
    throw EJPEG(Error.Message);
  }
};

namespace {

TJPEGEncoder::TState* EncoderState(j_compress_ptr cinfo) {
  return static_cast<TJPEGEncoder::TState*>(cinfo->client_data);
}

void InitDestination(j_compress_ptr cinfo) {
  TJPEGEncoder::TState* state = EncoderState(cinfo);
  if (!state->Start())
    Leave(reinterpret_cast<j_common_ptr>(cinfo), "Out of memory");
  cinfo->dest->next_output_byte = state->Output.data();
  cinfo->dest->free_in_buffer = state->Output.size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  // Called when the whole buffer is full.
  TJPEGEncoder::TState* state = EncoderState(cinfo);
  const size_t used = state->Output.size();
  if (!state->Grow())
    Leave(reinterpret_cast<j_common_ptr>(cinfo), "Out of memory");
  cinfo->dest->next_output_byte = state->Output.data() + used;
  cinfo->dest->free_in_buffer = state->Output.size() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  TJPEGEncoder::TState* state = EncoderState(cinfo);
  state->Output.resize(state->Output.size() - cinfo->dest->free_in_buffer);
}

}  // namespace

TJPEGEncoder::TJPEGEncoder() : State(std::make_unique<TState>()) {
  TState& s = *State;
  InitErrorManager(s.Error);
  s.Info.err = &s.Error.Pub;
  if (!GuardedCreateCompress(&s.Info, &s.Error))
    throw EJPEG(s.Error.Message);
  s.Created = true;
  s.Info.client_data = &s;
  s.Destination.init_destination = InitDestination;
  s.Destination.empty_output_buffer = EmptyOutputBuffer;
  s.Destination.term_destination = TermDestination;
  s.Info.dest = &s.Destination;
}

TJPEGEncoder::~TJPEGEncoder() = default;

std::vector<uint8_t> TJPEGEncoder::Encode(int width, int height, TJPEGPixels input, int quality,
                                          const std::function<const uint8_t*(int y)>& rowAt) {
  TState& s = *State;
  if (width < 1 || height < 1)
    throw EJPEG("Invalid image size for JPEG");
  s.Info.image_width = static_cast<JDIMENSION>(width);
  s.Info.image_height = static_cast<JDIMENSION>(height);
  switch (input) {
    case TJPEGPixels::Gray8:
      s.Info.input_components = 1;
      s.Info.in_color_space = JCS_GRAYSCALE;
      break;
    case TJPEGPixels::BGR24:
      s.Info.input_components = 3;
      s.Info.in_color_space = JCS_EXT_BGR;
      break;
    case TJPEGPixels::BGRX32:
      s.Info.input_components = 4;
      s.Info.in_color_space = JCS_EXT_BGRX;
      break;
  }
  // A first guess at the output size (about 3 bits per pixel); the buffer
  // doubles when it is not enough.
  s.InitialSize = std::clamp<size_t>(static_cast<size_t>(width) * static_cast<size_t>(height) *
                                         static_cast<size_t>(s.Info.input_components) / 8,
                                     4096, size_t{64} << 20);
  quality = std::clamp(quality, 1, 100);
  if (!GuardedStartCompress(&s.Info, &s.Error, quality))
    s.Fail();

  // One row per call: a row the caller converted only has to live until the
  // next one is asked for (libjpeg copies input rows at once).
  for (int y = 0; y < height; ++y) {
    JSAMPROW row = nullptr;
    try {
      row = const_cast<JSAMPROW>(rowAt(y));  // libjpeg only reads input rows
    } catch (...) {
      jpeg_abort_compress(&s.Info);  // ready for the next image
      throw;
    }
    JDIMENSION done = 0;
    if (!GuardedWriteScanlines(&s.Info, &s.Error, &row, 1, &done))
      s.Fail();
    if (done != 1) {
      jpeg_abort_compress(&s.Info);
      throw EJPEG("JPEG encoder accepted no rows");
    }
  }
  if (!GuardedFinishCompress(&s.Info, &s.Error))
    s.Fail();
  std::vector<uint8_t> result;
  result.swap(s.Output);
  return result;
}
