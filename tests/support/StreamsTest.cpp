// File, memory and filter streams: the end-of-data rule, errors with the
// system's message, stacking and copying.
#include "Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BufStream.h"
#include "MemStream.h"
#include "PlatformStreams.h"
#include "TestKit.h"

namespace {

// Expects statement to throw an exception of class E with exactly message.
#define EXPECT_THROW_MESSAGE(statement, E, message)       \
  try {                                                   \
    statement;                                            \
    ADD_FAILURE() << "no exception from " #statement;     \
  } catch (const E& error) {                              \
    EXPECT_EQ(std::string(error.what()), message);        \
  }

// Bytes come from i * 7 + i / 251, cut to char; the second term keeps offsets 256 apart from
// matching (byte 0 is 0, byte 256 is 1793, which gives 1), so a copy from a wrong offset shows.
std::string Pattern(int size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// A stream that hands out a fixed text and records what is written to it.
class TRecordingStream : public TBaseStream {
 public:
  // Both capability flags are set so the stream can serve as source and as target in the copy
  // tests.
  explicit TRecordingStream(std::string data = {}) : Data(std::move(data)) {
    CanRead = CanWrite = true;
  }
  int Write(const void* buffer, int count) override {
    Written.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    ++WriteCalls;
    return count;
  }
  // The position advances by what was actually copied before the short-read check, and the message
  // matches the file stream's, so filter tests see the same text from either inner stream.
  int Read(void* buffer, int count) override {
    const int n = std::min(count, static_cast<int>(Data.size() - Pos));
    std::memcpy(buffer, Data.data() + Pos, static_cast<std::size_t>(n));
    Pos += static_cast<std::size_t>(n);
    if (n < count && EndOfDataError) throw EInOutError("Read less than expected");
    return n;
  }
  int Available() override { return static_cast<int>(Data.size() - Pos); }

  std::string Data;
  // Public, so a test can jump ahead without a seek, as the CopyTo test does.
  std::size_t Pos = 0;
  std::string Written;
  // Counts calls to Write, letting the buffering tests see how many pieces reach the sink.
  int WriteCalls = 0;
};

}  // namespace

// A four-byte file read for ten bytes: with the default rule the read throws; with the rule off it
// returns 4, then 0 once at the end.
TEST(FileStream, ShortReadFollowsEndOfDataRule) {
  TScratchDir dir;
  const std::string path = dir.MakeFile("four", "abcd");
  char buffer[10];
  {
    TFileStream file(path, fsRead);
    EXPECT_TRUE(file.EndOfDataError);
    EXPECT_THROW_MESSAGE(file.Read(buffer, 10), EInOutError, "Read less than expected");
  }
  TFileStream file(path, fsRead);
  file.SetEndOfDataError(false);
  EXPECT_EQ(file.Read(buffer, 10), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(file.Read(buffer, 10), 0);
}

TEST(FileStream, WriteSeekTruncateAndModes) {
  TScratchDir dir;
  const std::string path = dir.File("data");
  {
    // Eleven bytes leave position and size at 11; seeking to 5 and truncating cuts the size to 5,
    // so four bytes read from offset 1 give "ello".
    TFileStream file(path, fsRead | fsWrite | fsCreate);
    EXPECT_TRUE(file.CanRead);
    EXPECT_TRUE(file.CanWrite);
    EXPECT_EQ(file.Write("hello world", 11), 11);
    EXPECT_EQ(file.Position(), 11);
    EXPECT_EQ(file.Size(), 11);
    file.Seek(5);
    file.Truncate();
    EXPECT_EQ(file.Size(), 5);
    file.Seek(1);
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "ello");
    file.Flush();
  }
  // After the stream is closed the file holds exactly "hello", so the truncation reached the file
  // itself.
  EXPECT_EQ(TScratchDir::ReadFile(path), "hello");
  {
    // Opened for reading with shared reading only, so the write flag stays off.
    TFileStream file(path, fsRead | fsShareRead);
    EXPECT_TRUE(file.CanRead);
    EXPECT_FALSE(file.CanWrite);
    EXPECT_EQ(file.Size(), 5);
  }
  {
    // Create replaces an existing file.
    TFileStream file(path, fsWrite | fsCreate);
    EXPECT_EQ(file.Size(), 0);
  }
}

TEST(FileStream, ErrorsCarryTheSystemMessage) {
  TScratchDir dir;
  const std::string missing = dir.File("missing");
  EXPECT_THROW_MESSAGE(TFileStream(missing, fsRead), EInOutError,
                       "Error opening \"" + missing + "\" - No such file or directory");
  // Share and create flags alone name no access mode, which is refused with its own message
  // instead of a system one.
  EXPECT_THROW_MESSAGE(TFileStream(missing, fsShareRead | fsCreate), EInOutError,
                       "Either read, write or full access must be specified in call to CreateFile");

  const std::string path = dir.MakeFile("data", "abc");
  TFileStream readOnly(path, fsRead);
  EXPECT_THROW_MESSAGE(readOnly.Write("x", 1), EInOutError,
                       "Error writing to stream - " + SystemErrorMessage(EBADF));
  EXPECT_THROW_MESSAGE(readOnly.Seek(-1), EInOutError,
                       "Error moving file pointer - " + SystemErrorMessage(EINVAL));
  // Only the start of the message is compared (rfind at 0 returns 0 for a prefix), so any system
  // text after the dash passes.
  try {
    readOnly.Truncate();
    ADD_FAILURE() << "truncating a read-only descriptor succeeded";
  } catch (const EInOutError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Error truncating file \"" + path + "\" - ", 0), 0u)
        << error.what();
  }

  TFileStream writeOnly(path, fsWrite);
  char buffer[2];
  EXPECT_THROW_MESSAGE(writeOnly.Read(buffer, 2), EInOutError,
                       "Error reading from stream - " + SystemErrorMessage(EBADF));

  // A stream built from a bad handle reports the bare system text, with no prefix.
  EXPECT_THROW_MESSAGE(TFileStream(-1), EInOutError, SystemErrorMessage(EBADF));
  // Opening the scratch folder itself fails with EISDIR's text.
  EXPECT_THROW_MESSAGE(TFileStream(dir.Path(), fsRead), EInOutError,
                       "Error opening \"" + dir.Path() + "\" - " + SystemErrorMessage(EISDIR));
}

// The FIFO has no writer; the test expects both the open and a four-byte read to return, the read
// giving 0 with the rule off.
TEST(FileStream, FifoWithoutWriterDoesNotHang) {
  TScratchDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  TFileStream file(fifo, fsRead | fsShareRead);
  file.SetEndOfDataError(false);
  char buffer[4];
  EXPECT_EQ(file.Read(buffer, 4), 0);
}

TEST(FileStream, FromHandleAndCloseAndDelete) {
  TScratchDir dir;
  const std::string path = dir.MakeFile("data", "xyz");
  {
    // Built from a descriptor opened read-write, the stream reports both capabilities and the
    // file's size of 3.
    TFileStream file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(file.CanRead);
    EXPECT_TRUE(file.CanWrite);
    EXPECT_EQ(file.Size(), 3);
  }
  TFileStream file(path, fsRead | fsWrite);
  // CloseAndDelete removes the file, so access then fails with -1.
  file.CloseAndDelete();
  EXPECT_EQ(::access(path.c_str(), F_OK), -1);
  TFileStream again(dir.MakeFile("other", ""), fsRead);
  ::unlink(again.FileName().c_str());
  EXPECT_THROW_MESSAGE(again.CloseAndDelete(), EInOutError,
                       "Error deleting \"" + again.FileName() + "\" - No such file or directory");
}

TEST(FileStream, FilesOf2GiBOrMoreReportMaxSize) {
  TScratchDir dir;
  const std::string path = dir.File("sparse");
  {
    TFileStream file(path, fsRead | fsWrite | fsCreate);
    // 3 << 30 is 3221225472 bytes, over the int maximum 2147483647, so Size must report that
    // maximum; ftruncate makes a sparse file, and the test is skipped where the file system
    // refuses.
    if (::ftruncate(file.Handle(), 3LL << 30) != 0) GTEST_SKIP() << "no sparse 3 GiB file here";
    EXPECT_EQ(file.Size(), 2147483647);
  }
}

TEST(MemStream, WriteSeekReadAndGrowth) {
  TMemStream stream;
  // A fresh memory stream is readable, writable, keeps the end-of-data rule and starts at its end.
  EXPECT_TRUE(stream.CanRead && stream.CanWrite && stream.EndOfDataError);
  EXPECT_TRUE(stream.AtEnd());
  const std::string data = Pattern(5000);
  EXPECT_EQ(stream.Write(data.data(), 5000), 5000);
  EXPECT_EQ(stream.Size(), 5000);
  stream.Seek(100);
  char buffer[10];
  EXPECT_EQ(stream.Read(buffer, 10), 10);
  EXPECT_EQ(std::string(buffer, 10), data.substr(100, 10));
  EXPECT_EQ(stream.Size(), 5000);
  // Seeking one past the size or below zero is rejected with the same message.
  EXPECT_THROW_MESSAGE(stream.Seek(5001), EInOutError, "Error moving stream pointer");
  EXPECT_THROW_MESSAGE(stream.Seek(-1), EInOutError, "Error moving stream pointer");
  stream.Seek(0);
  // Writing at 0 overwrites three bytes: the size stays 5000 and the position moves to 3.
  EXPECT_EQ(stream.Write("XYZ", 3), 3);
  EXPECT_EQ(stream.Size(), 5000);
  EXPECT_EQ(stream.Position(), 3);

  // Read across block edges from every kind of start.
  std::string expected = "XYZ" + data.substr(3);
  // Each start reads all that is left, 5000 - start bytes, so 4999 reads one byte and 0 reads the
  // whole stream.
  for (int start : {0, 4095, 4096, 4097, 4999}) {
    SCOPED_TRACE(start);
    stream.Seek(start);
    std::string back(static_cast<std::size_t>(5000 - start), '\0');
    EXPECT_EQ(stream.Read(back.data(), 5000 - start), 5000 - start);
    EXPECT_EQ(back, expected.substr(static_cast<std::size_t>(start)));
    EXPECT_TRUE(stream.AtEnd());
  }

  // Appending grows the chain; a large write gets one block of its size.
  const std::string big = Pattern(100000);
  // The last read left the position at 5000, so the 100000 bytes are appended and the size becomes
  // 105000.
  stream.Write(big.data(), 100000);
  EXPECT_EQ(stream.Size(), 105000);
  // Twenty bytes from 4990 take the last 10 old bytes and the first 10 appended ones, checking the
  // join.
  stream.Seek(4990);
  std::string back(20, '\0');
  stream.Read(back.data(), 20);
  EXPECT_EQ(back, expected.substr(4990) + big.substr(0, 10));
}

TEST(MemStream, ShortReadTruncateAndClear) {
  TMemStream stream;
  const std::string data = Pattern(9000);
  stream.Write(data.data(), 9000);
  // Five bytes remain at 8995, so asking for ten throws a message naming TMemStream; with the rule
  // off the same read returns 5.
  stream.Seek(8995);
  char buffer[10];
  EXPECT_THROW_MESSAGE(stream.Read(buffer, 10), EInOutError,
                       "Error reading from stream - TMemStream");
  stream.Seek(8995);
  stream.SetEndOfDataError(false);
  EXPECT_EQ(stream.Read(buffer, 10), 5);

  stream.Seek(10);
  // Truncating at position 10 keeps 10 bytes and leaves the position at the new end.
  stream.Truncate();
  EXPECT_EQ(stream.Size(), 10);
  EXPECT_TRUE(stream.AtEnd());
  // Writing on reuses the kept block and appends new ones.
  stream.Write(data.data(), 9000);
  // The 10 kept bytes plus 9000 new ones give 9010, read back as the first ten pattern bytes
  // followed by the whole pattern.
  EXPECT_EQ(stream.Size(), 9010);
  stream.Seek(0);
  std::string back(9010, '\0');
  EXPECT_EQ(stream.Read(back.data(), 9010), 9010);
  EXPECT_EQ(back, data.substr(0, 10) + data);

  // Clear empties the stream and resets the position, and the stream can be written and read again
  // afterwards.
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
  stream.Write("ab", 2);
  stream.Seek(0);
  EXPECT_EQ(stream.Read(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
}

TEST(BufferedStream, ShortReadOverFile) {
  TScratchDir dir;
  const std::string path = dir.MakeFile("four", "abcd");
  TFileStream file(path, fsRead);
  char buffer[10];
  {
    // A default-size read buffer over the file and no write buffer; while it exists the file's own
    // rule is off, yet the buffered stream still throws the short-read error itself.
    TBufferedStream buffered(-1, file, 0);
    EXPECT_FALSE(file.EndOfDataError);  // the buffer reads ahead
    EXPECT_THROW_MESSAGE(buffered.Read(buffer, 10), EInOutError, "Read less than expected");
  }
  // Destroying the buffered stream turns the file's rule back on.
  EXPECT_TRUE(file.EndOfDataError);  // given back
  // The first buffered stream consumed the file, so it is rewound before a second one reads it in
  // two 2-byte pieces.
  file.Seek(0);
  TBufferedStream buffered(-1, file, 0);
  EXPECT_EQ(buffered.Read(buffer, 2), 2);
  EXPECT_EQ(buffered.Read(buffer + 2, 2), 2);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_TRUE(buffered.AtEnd());
}

TEST(BufferedStream, BufferSizes) {
  TMemStream inner;
  // A size of 1 and negatives other than -1 are refused; -1 means 65536, 0 means no buffer, and 2
  // is the smallest size accepted.
  EXPECT_THROW_MESSAGE(TBufferedStream(1, inner, 0), EStreamCreate, "Invalid buffer size");
  EXPECT_THROW_MESSAGE(TBufferedStream(0, inner, -2), EStreamCreate, "Invalid buffer size");
  TBufferedStream defaults(-1, inner, -1);
  EXPECT_EQ(defaults.ReadBufferSize(), 65536);
  EXPECT_EQ(defaults.WriteBufferSize(), 65536);
  TBufferedStream none(0, inner, 0);
  EXPECT_EQ(none.ReadBufferSize(), 0);
  EXPECT_EQ(none.WriteBufferSize(), 0);
  TBufferedStream smallest(2, inner, 2);
  EXPECT_EQ(smallest.ReadBufferSize(), 2);
}

TEST(BufferedStream, ReadAndWriteAcrossBufferEdges) {
  const std::string data = Pattern(1000);
  // Each case pairs a buffer size with piece sizes below, at and above it.
  struct Case {
    int bufferSize;
    std::vector<int> pieces;  // repeated until the data is used up
  } cases[] = {
      {2, {1}}, {2, {3}}, {3, {1, 2, 5}}, {16, {15, 16, 17}}, {16, {1, 40, 7}}, {64, {63, 1, 65, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("buffer " + std::to_string(c.bufferSize));
    TMemStream memory;
    {
      TBufferedStream writer(0, memory, c.bufferSize);
      std::size_t done = 0;
      for (std::size_t i = 0; done < data.size(); ++i) {
        // The last piece is cut to what remains: with pieces {3}, 1000 bytes are 333 threes and a
        // final 1.
        const int piece = std::min<int>(c.pieces[i % c.pieces.size()], static_cast<int>(data.size() - done));
        EXPECT_EQ(writer.Write(data.data() + done, piece), piece);
        done += static_cast<std::size_t>(piece);
        // The inner stream never holds more than has been written; the rest sits in the writer's
        // buffer until Flush.
        EXPECT_LE(memory.Size(), static_cast<int>(done));  // the rest waits in the buffer
      }
      writer.Flush();
      EXPECT_EQ(memory.Size(), 1000);
    }
    memory.Seek(0);
    TBufferedStream reader(c.bufferSize, memory, 0);
    std::string back;
    for (std::size_t i = 0; !reader.AtEnd(); ++i) {
      // Pieces are clipped to the reader's Available count, so no read in the loop asks past the
      // end; one more byte afterwards must throw.
      const int piece = std::min(c.pieces[i % c.pieces.size()], reader.Available());
      std::string chunk(static_cast<std::size_t>(piece), '\0');
      EXPECT_EQ(reader.Read(chunk.data(), piece), piece);
      back += chunk;
    }
    EXPECT_EQ(back, data);
    char extra;
    EXPECT_THROW(reader.Read(&extra, 1), EInOutError);
  }
}

TEST(BufferedStream, DestructionFlushesAndLargeWritesBypass) {
  TRecordingStream sink;
  {
    // With an 8-byte buffer "abc" stays buffered; the 16-byte write tops the buffer up with 5
    // bytes and sends it, then passes the other 11 straight on, making 2 calls; "xy" waits and
    // goes out as the third call on destruction.
    TBufferedStream buffered(0, sink, 8);
    buffered.Write("abc", 3);
    EXPECT_EQ(sink.WriteCalls, 0);
    buffered.Write("0123456789012345", 16);  // fills the buffer, the rest goes straight
    EXPECT_EQ(sink.WriteCalls, 2);
    buffered.Write("xy", 2);
  }
  EXPECT_EQ(sink.Written, "abc0123456789012345xy");
  EXPECT_EQ(sink.WriteCalls, 3);
}

TEST(BufferedStream, SwitchingTheRuleKeepsTheReadAhead) {
  // Switching end-of-data errors off and on again (as copy loops do) must
  // not hand the rule back to the inner stream while the buffer reads ahead.
  const std::string data = Pattern(100);
  TRecordingStream inner(data);
  TBufferedStream buffered(64, inner, 0);
  char buffer[70];
  // After the rule is switched off and on again, the inner stream's rule must still be off.
  buffered.SetEndOfDataError(false);
  buffered.SetEndOfDataError(true);
  EXPECT_FALSE(inner.EndOfDataError);
  // The first read fills 64 of the 100 bytes; the second uses the 4 left and refills with the last
  // 36, which must not throw from the inner stream; only the next one-byte read, with nothing
  // left, throws.
  EXPECT_EQ(buffered.Read(buffer, 60), 60);
  EXPECT_EQ(buffered.Read(buffer, 40), 40);  // the refill gets only 36 bytes
  EXPECT_EQ(std::string(buffer, 40), data.substr(60));
  EXPECT_THROW_MESSAGE(buffered.Read(buffer, 1), EInOutError, "Read less than expected");
}

TEST(Streams, CopyFromRestoresTheFlag) {
  const std::string data = Pattern(10000);
  TRecordingStream source(data);
  TMemStream target;
  // Copying all 10000 bytes leaves the source's rule as it was, whether on or off.
  target.CopyFrom(source);
  EXPECT_TRUE(source.EndOfDataError);
  EXPECT_EQ(target.Size(), 10000);

  TRecordingStream off(data);
  off.SetEndOfDataError(false);
  TMemStream other;
  other.CopyFrom(off);
  EXPECT_FALSE(off.EndOfDataError);
}

TEST(Streams, CopyToStopsAtCountOrEnd) {
  const std::string data = Pattern(10000);
  TRecordingStream source(data);
  TRecordingStream target;
  EXPECT_EQ(CopyTo(source, &target, 5000), 5000);
  EXPECT_EQ(target.Written, data.substr(0, 5000));
  // A null target skips 100 bytes; asking for 1 << 30 more than remains throws because the
  // source's rule is on.
  EXPECT_EQ(CopyTo(source, nullptr, 100), 100);  // skipped
  EXPECT_THROW(CopyTo(source, &target, 1 << 30), EInOutError);  // the rule still holds
  // The failed copy may have moved the source and written part of the data, so both are reset to
  // 5100 and 5000 before the 4900 remaining bytes are copied with the rule off.
  source.Pos = 5100;
  target.Written.resize(5000);
  source.SetEndOfDataError(false);
  EXPECT_EQ(CopyTo(source, &target, 1 << 30), 4900);
  EXPECT_EQ(target.Written, data.substr(0, 5000) + data.substr(5100));
}

TEST(Streams, FreeChainReleasesTheStackTopFirst) {
  TScratchDir dir;
  const std::string path = dir.File("chain");
  // A 16-byte write buffer over a 4-byte one over the file; the 8 bytes fit in the top buffer, so
  // the file is still empty.
  auto top = std::make_unique<TBufferedStream>(
      0, std::make_unique<TBufferedStream>(0, std::make_unique<TFileStream>(path, 7), 4), 16);
  top->Write("abcdefgh", 8);
  EXPECT_EQ(TScratchDir::ReadFile(path), "");
  // FreeChain frees the top first, so its bytes pass through the lower buffer into the file before
  // that buffer goes.
  TFilterStream::FreeChain(std::move(top));
  EXPECT_EQ(TScratchDir::ReadFile(path), "abcdefgh");
}

namespace {

class TWords : public TStreamClass {
 public:
  std::string Text;
  // Writes a 4-byte length in native byte order followed by the text; LoadFromStream reads the
  // same layout back.
  void SaveToStream(TBaseStream& stream) const override {
    const int size = static_cast<int>(Text.size());
    stream.Write(&size, 4);
    stream.Write(Text.data(), size);
  }
  void LoadFromStream(TBaseStream& stream) override {
    int size = 0;
    stream.Read(&size, 4);
    Text.assign(static_cast<std::size_t>(size), '\0');
    stream.Read(Text.data(), size);
  }
  // Only another TWords is copied directly; anything else goes to the base, which the test below
  // expects to let the source's AssignTo do the work.
  void Assign(const TAssignObject& source) override {
    if (auto* words = dynamic_cast<const TWords*>(&source)) {
      Text = words->Text;
      return;
    }
    TStreamClass::Assign(source);
  }
};

class TCounter : public TAssignObject {
 public:
  int Value = 0;
  // A counter knows how to put itself into words, not the other way round.
  void AssignTo(TAssignObject& destination) const override {
    if (auto* words = dynamic_cast<TWords*>(&destination)) {
      words->Text = std::to_string(Value);
      return;
    }
    TAssignObject::AssignTo(destination);
  }
};

// With no overrides, every assignment involving it reaches the base classes and throws.
class TStranger : public TAssignObject {};

}  // namespace

TEST(StreamClass, SavesAndLoadsThroughFiles) {
  TScratchDir dir;
  TWords words;
  words.Text = Pattern(70000);  // more than one buffer
  // Saving to a file and loading it back must round-trip a text larger than the default 65536-byte
  // buffer; a missing file throws.
  words.SaveToFile(dir.File("words"));
  TWords back;
  back.LoadFromFile(dir.File("words"));
  EXPECT_EQ(back.Text, words.Text);
  EXPECT_THROW(back.LoadFromFile(dir.File("missing")), EInOutError);
  TMemStream memory;
  words.SaveToStream(memory);
  memory.Seek(0);
  back.Text.clear();
  back.ReadFromStream(memory);
  EXPECT_EQ(back.Text, words.Text);
}

TEST(AssignObject, DispatchesBothWays) {
  TWords words;
  TCounter counter;
  counter.Value = 42;
  words.Assign(counter);  // words does not know counters: the counter does it
  EXPECT_EQ(words.Text, "42");
  counter.Value = 7;
  counter.AssignTo(words);
  EXPECT_EQ(words.Text, "7");
  TWords copy;
  words.AssignTo(copy);  // words cannot, copy can
  EXPECT_EQ(copy.Text, "7");

  TStranger stranger;
  // Each message names the source first and the destination second, whichever side started the
  // call.
  EXPECT_THROW_MESSAGE(words.Assign(stranger), Exception, "Cannot assign TStranger to TWords");
  EXPECT_THROW_MESSAGE(counter.Assign(words), Exception, "Cannot assign TWords to TCounter");
  EXPECT_THROW_MESSAGE(stranger.AssignTo(counter), Exception, "Cannot assign TStranger to TCounter");
}

TEST(PlatformStreams, AdaptersPassThroughAndRefuseWhatTheyCannot) {
  TMemStream memory;
  memory.Write("abcdefgh", 8);
  memory.Seek(0);

  // A sequential adapter: short reads return counts, seeking is refused.
  TPlatformStream sequential(memory);
  // Wrapping the memory stream turns its end-of-data rule off, so short reads return counts.
  EXPECT_FALSE(memory.EndOfDataError);
  char buffer[16] = {};
  EXPECT_EQ(sequential.Read(buffer, 3), 3);
  ExpectThrowsWithMessage<EStreamError>([&] { sequential.Seek(0, 0); }, "Seeking not supported");

  TSeekablePlatformStream seekable(memory);
  struct {
    std::int64_t offset;
    int origin;
    std::int64_t expected;
  } seeks[] = {{2, 0, 2}, {3, 1, 5}, {-1, 2, 7}, {0, 0, 0}};
  for (const auto& s : seeks) EXPECT_EQ(seekable.Seek(s.offset, s.origin), s.expected);
  ExpectThrowsWithMessage<EStreamError>([&] { seekable.Seek(0, 3); }, "Unknown seek origin");
  seekable.Seek(6, 0);
  seekable.SetSize(4);  // smaller: truncated, the position was past the end
  EXPECT_EQ(memory.Size(), 4);
  seekable.Seek(1, 0);
  seekable.SetSize(2);  // the position below the new size comes back
  EXPECT_EQ(memory.Size(), 2);
  EXPECT_EQ(memory.Position(), 1);

  // A platform stream as one of ours.
  TPlatformFilterStream filter(seekable);
  // The filter keeps its own rule on, yet a ten-byte read of the two bytes left returns 2.
  EXPECT_TRUE(filter.EndOfDataError);
  filter.Seek(0);
  EXPECT_EQ(filter.Read(buffer, 10), 2);  // short, without an error
  EXPECT_EQ(filter.Size(), 2);
  filter.Seek(1);
  // Truncating at position 1 cuts the memory stream to one byte.
  filter.Truncate();
  EXPECT_EQ(memory.Size(), 1);
}
