// TTextStream: line reading with break detection, and line writing.
#include "TextStrm.h"

#include <cstring>

namespace {

constexpr int LineFeed = '\n';
constexpr int CarriageReturn = '\r';

}  // namespace

TTextStream::TTextStream(int readBufferSize, TBaseStream& inner, int writeBufferSize)
    : TBufferedStream(readBufferSize, inner, writeBufferSize) {}

TTextStream::TTextStream(int readBufferSize, std::unique_ptr<TBaseStream> inner,
                         int writeBufferSize)
    : TBufferedStream(readBufferSize, std::move(inner), writeBufferSize) {}

void TTextStream::WriteText(std::string_view text) {
  Write(text.data(), static_cast<int>(text.size()));
}

void TTextStream::WriteLine(std::string_view text) {
  WriteText(text);
  WriteText(NewLine);
  // LineCount counts written lines as well as read ones.
  ++LineCount;
}

bool TTextStream::DetectBreaks() {
  const auto* begin = reinterpret_cast<const char*>(ReadBuffer_.data()) + ReadPos_;
  const auto length = static_cast<std::size_t>(ReadFill_ - ReadPos_);
  // Only the unread buffered bytes are searched. A carriage return before the first line feed, or
  // anywhere when there is no line feed, makes carriage return the line end and line feed the
  // dropped character. Carriage return plus line feed text therefore splits at the return, and the
  // following feed is skipped at the start of the next line.
  const void* lineFeed = std::memchr(begin, LineFeed, length);
  const std::size_t searchLength =
      lineFeed ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - begin) : length;
  if (std::memchr(begin, CarriageReturn, searchLength)) {
    PrimaryBreak = CarriageReturn;
    SecondaryBreak = LineFeed;
    return true;
  }
  if (lineFeed) {
    PrimaryBreak = LineFeed;
    SecondaryBreak = CarriageReturn;
    return true;
  }
  return false;
}

std::string TTextStream::ReadLine() {
  if (!CanRead || ReadBuffer_.empty()) throw EInOutError("Cannot read from stream");
  std::string line;
  bool scanned = false;  // a buffer pass was made in this call
  for (;;) {
    // At end of data a partial last line is still returned. An empty result is returned only when
    // breaks are known and this call scanned bytes; otherwise the call throws. Example: after "ab"
    // was read from the bytes a, b and a line feed, the next call finds no data and made no scan,
    // so it throws.
    if (ReadPos_ == ReadFill_ && FillReadBuffer() == 0) {
      if (!line.empty() || (PrimaryBreak != -1 && scanned)) break;
      throw EInOutError("Error reading from stream - Read less than expected");
    }
    const auto* bytes = reinterpret_cast<const char*>(ReadBuffer_.data());
    // Until a break is known, a buffer without one goes whole into the line and the next fill is
    // searched again.
    if (PrimaryBreak == -1 && !DetectBreaks()) {
      line.append(bytes + ReadPos_, static_cast<std::size_t>(ReadFill_ - ReadPos_));
      ReadPos_ = ReadFill_;
      continue;
    }
    scanned = true;
    while (ReadPos_ < ReadFill_) {
      // Bytes are read as unsigned, so the comparison with the int break codes holds whether char
      // is signed or not.
      const int c = static_cast<unsigned char>(bytes[ReadPos_++]);
      if (c == PrimaryBreak) {
        ++LineCount;
        return line;
      }
      if (c != SecondaryBreak) line.push_back(static_cast<char>(c));
    }
  }
  ++LineCount;
  return line;
}
