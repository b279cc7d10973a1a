// The shared reader machinery: stream fields, the read window's refills,
// seeks and scattered reads, and the size checks.
#include "ReaderKit.h"

#include <algorithm>
#include <atomic>

#include "Exceptions.h"
#include "LinarBitmap.h"
#include "Streams.h"

// ---- Byte order ----

namespace {

// N bytes from the stream, decoded by Get.
template <class T, std::size_t N, T (*Get)(const std::uint8_t*)>
T ReadField(TBaseStream& stream) {
  // Zero-filled, so when the stream's end-of-data errors are off, bytes a short read did not
  // deliver decode as zeros, because the result of Read is not checked.
  std::uint8_t field[N] = {};
  stream.Read(field, static_cast<int>(N));
  return Get(field);
}

}  // namespace

std::uint16_t ReadLE16(TBaseStream& stream) { return ReadField<std::uint16_t, 2, GetLE16>(stream); }
std::uint32_t ReadLE32(TBaseStream& stream) { return ReadField<std::uint32_t, 4, GetLE32>(stream); }
std::uint16_t ReadBE16(TBaseStream& stream) { return ReadField<std::uint16_t, 2, GetBE16>(stream); }
std::uint32_t ReadBE32(TBaseStream& stream) { return ReadField<std::uint32_t, 4, GetBE32>(stream); }

// ---- End of data ----

int ReadUpTo(TBaseStream& stream, void* buffer, int count) {
  // End-of-data errors stay off only while this scope object lives, that is, for this one read.
  TEndOfDataScope off(stream);
  // A negative result from Read comes back as 0, so callers only ever see a byte count.
  return std::max(stream.Read(buffer, count), 0);
}

// ---- Read window ----

namespace {
// The window's starting size; also the limit above which Pass hands over to SeekTo, and the
// largest piece a forward skip on a sequential stream reads at a time.
constexpr std::size_t WindowBytes = 65536;
}  // namespace

TReadWindow::TReadWindow(TBaseStream& stream, TFail fail)
    : Stream_(stream), Seekable_(dynamic_cast<TSeekableStream*>(&stream)), EndOfData_(stream), Fail_(fail),
      Buffer_(WindowBytes) {
  // Window offsets count from here, so SeekTo adds Origin_ to get a position in the stream; a
  // sequential stream keeps Origin_ at 0.
  if (Seekable_) Origin_ = Seekable_->Position();
}

void TReadWindow::Fail() const {
  Fail_();
  // Keeps Fail [[noreturn]] even if a fail function returns.
  throw EInvalidGraphic("Fail function of a read window returned");  // not reached
}

std::size_t TReadWindow::ReadStream(std::uint8_t* out, std::size_t n) {
  // Stream reads take an int count, so one call asks for at most 1 GiB and callers loop for the
  // rest.
  const int count = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
  const int got = Stream_.Read(out, count);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool TReadWindow::Refill(std::size_t n) {
  if (Fill_ - Pos_ >= n) return true;
  // Moves the unread tail to the front and advances Start_ by the bytes used, so Offset() is
  // unchanged: with Pos_ 60000 and Fill_ 65536, 5536 bytes move and Start_ grows by 60000.
  std::memmove(Buffer_.data(), Buffer_.data() + Pos_, Fill_ - Pos_);
  Start_ += static_cast<std::int64_t>(Pos_);
  Fill_ -= Pos_;
  Pos_ = 0;
  // The buffer grows for a larger request and never shrinks.
  if (n > Buffer_.size()) Buffer_.resize(n);
  while (Fill_ < n) {
    // Fills all the free space, not just n bytes, so later small reads are served from the buffer.
    const std::size_t got = ReadStream(Buffer_.data() + Fill_, Buffer_.size() - Fill_);
    if (got == 0) return false;
    Fill_ += got;
  }
  return true;
}

void TReadWindow::ReadBeyondBuffer(std::uint8_t* out, std::size_t n) {
  const std::size_t buffered = Fill_ - Pos_;
  std::memcpy(out, Buffer_.data() + Pos_, buffered);
  Pos_ += buffered;
  out += buffered;
  n -= buffered;
  // A small remainder goes through the buffer so the bytes after it are buffered too.
  if (n < 4096) {
    if (!Refill(n)) Fail();
    std::memcpy(out, Peek(), n);
    Pos_ += n;
    return;
  }
  Drop();  // the buffer is used up; large pieces go straight into place
  while (n > 0) {
    const std::size_t got = ReadStream(out, n);
    if (got == 0) Fail();
    out += got, n -= got;
    // Start_ follows the bytes read directly, keeping Offset() right while the buffer is empty.
    Start_ += static_cast<std::int64_t>(got);
  }
}

void TReadWindow::ReadScattered(std::span<Platform::TIOPiece> pieces) {
  std::size_t next = 0;
  // Buffered bytes come first, because the vectored read below reads on from the stream past them.
  while (next < pieces.size() && Fill_ > Pos_) {  // what is buffered first
    Read(static_cast<std::uint8_t*>(pieces[next].Data), pieces[next].Size);
    ++next;
  }
  auto* file = dynamic_cast<TFileStream*>(&Stream_);
  if (!file) {
    for (; next < pieces.size(); ++next) Read(static_cast<std::uint8_t*>(pieces[next].Data), pieces[next].Size);
    return;
  }
  while (next < pieces.size()) {
    Drop();  // the buffer is used up
    std::ptrdiff_t got = Platform::ReadVector(file->Handle(), pieces.subspan(next));
    if (got <= 0) Fail();
    Start_ += got;
    // Step over the pieces filled; a piece filled in part is finished by
    // the next call.
    while (got > 0) {
      Platform::TIOPiece& piece = pieces[next];
      // With pieces of 100 and 100 bytes and got 150, the first piece is done and the second is
      // left with 50 bytes, starting 50 bytes in.
      const std::size_t used = std::min(static_cast<std::size_t>(got), piece.Size);
      got -= static_cast<std::ptrdiff_t>(used);
      if (used == piece.Size) {
        ++next;
      } else {
        piece.Data = static_cast<std::uint8_t*>(piece.Data) + used;
        piece.Size -= used;
      }
    }
  }
}

bool TReadWindow::Pass(std::size_t n) {
  // For n above 64 KiB a skip past the end calls Fail instead of returning false.
  if (n > WindowBytes) return SeekTo(Offset() + static_cast<std::int64_t>(n), true);
  if (!Ensure(n)) return false;
  Pos_ += n;
  return true;
}

bool TReadWindow::SeekTo(std::int64_t offset, bool mustExist) {
  if (offset < 0) Fail();
  // A target anywhere in the buffered range, including its end, only moves Pos_.
  if (offset >= Start_ && offset <= Start_ + static_cast<std::int64_t>(Fill_)) {
    Pos_ = static_cast<std::size_t>(offset - Start_);
    return true;
  }
  if (Seekable_) {
    const std::int64_t target = Origin_ + offset;
    // A target equal to the size is allowed; one beyond it is not.
    if (target > Seekable_->Size()) {
      if (mustExist) Fail();
      return false;
    }
    Seekable_->Seek(static_cast<std::int32_t>(target));
    Start_ = offset;
    Fill_ = Pos_ = 0;
    return true;
  }
  if (offset < Start_) Fail();  // no way back on a sequential stream
  Pos_ = Fill_;
  // Reading forward to 200000 from 10000 takes 65536, 65536 and then 58928 bytes, all thrown away.
  while (Offset() < offset) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(offset - Offset(), WindowBytes));
    Drop();
    const std::size_t got = ReadStream(Buffer_.data(), want);
    if (got == 0) {
      if (mustExist) Fail();
      return false;
    }
    Start_ += static_cast<std::int64_t>(got);
  }
  return true;
}

std::int64_t TReadWindow::Remaining() {
  // A negative Available counts as 0.
  return static_cast<std::int64_t>(Fill_ - Pos_) + std::max(0, Stream_.Available());
}

// ---- Image size ----

namespace {
// 0 means no cap; it is atomic so one thread can set it while readers on other threads load it.
std::atomic<std::int64_t> PixelLimit{0};
}  // namespace

void SetImagePixelLimit(std::int64_t pixels) { PixelLimit.store(std::max<std::int64_t>(pixels, 0)); }

std::int64_t ImagePixelLimit() { return PixelLimit.load(); }

bool ImageSizeAllowed(std::int64_t width, std::int64_t height, int bytesPerPixel) {
  if (!BitmapSizeFits(width, height, bytesPerPixel)) return false;
  // A zero side needs no cap check, and the division below never sees a zero height.
  if (width == 0 || height == 0) return true;
  const std::int64_t cap = PixelLimit.load();
  // The comparison divides instead of multiplying: with cap 1000 and height 30, width 33 (990
  // pixels) passes and width 34 (1020 pixels) is refused.
  return cap == 0 || width <= cap / height;
}

void CheckImageSize(std::int64_t width, std::int64_t height, int bytesPerPixel) {
  if (!ImageSizeAllowed(width, height, bytesPerPixel)) throw ELinearBitmap("Out of memory");
}

bool BeyondCompressionRatio(std::uint64_t declaredBytes, std::int64_t fileBytesLeft, std::uint64_t bestRatio,
                            std::uint64_t slack) {
  // A zero ratio never refuses, and the division below never sees it.
  if (fileBytesLeft < 0 || bestRatio == 0) return false;
  const std::uint64_t least = declaredBytes / bestRatio;
  const std::uint64_t left = static_cast<std::uint64_t>(fileBytesLeft);
  // Comparing the difference avoids computing left + slack: 1000000 declared bytes at ratio 1024
  // need at least 976, so 900 bytes left with no slack are refused.
  return least > left && least - left > slack;
}
