// The stream family every reader and writer works through: sequential base
// streams, seekable streams, file streams over POSIX descriptors, filter
// streams stacked over another stream, the assign protocol and the
// persistence base for objects that save themselves to streams and files.
//
// The end-of-data rule: every stream has EndOfDataError, true after
// construction. While it is true a read that cannot deliver the full count
// throws EInOutError, so a reader can take fixed-size records without
// checking counts; code that reads up to the end switches it off around the
// loop and restores it afterwards.
//
// Positions, sizes and counts are signed 32-bit, as the file formats need.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Exceptions.h"

// The double-dispatch copy protocol: Dest.Assign(Source) lets Source copy
// itself into Dest through AssignTo when Dest does not know Source's class.
// Subclasses override the directions they understand and defer to the base
// otherwise. When neither side knows the other, the request is handed over
// once and then ends with the plain error "Cannot assign X to Y".
class TAssignObject {
 public:
  TAssignObject() = default;
  TAssignObject(const TAssignObject&) {}
  TAssignObject& operator=(const TAssignObject&) { return *this; }
  virtual ~TAssignObject() = default;

  virtual void Assign(const TAssignObject& source);
  virtual void AssignTo(TAssignObject& destination) const;
  // The class name of the dynamic type ("TLinearBitmap").
  std::string ClassName() const;

 private:
  // The peer of a hand-over in progress; ends a hand-back on the same pair.
  mutable const TAssignObject* HandOverPeer_ = nullptr;
};

class TBaseStream {
 public:
  TBaseStream() = default;
  TBaseStream(const TBaseStream&) = delete;
  TBaseStream& operator=(const TBaseStream&) = delete;
  virtual ~TBaseStream() = default;

  virtual void SetEndOfDataError(bool flag) { EndOfDataError = flag; }
  // Returns the bytes written.
  virtual int Write(const void* buffer, int count) = 0;
  // Returns the bytes read; a short read throws while EndOfDataError is on.
  virtual int Read(void* buffer, int count) = 0;
  virtual bool AtEnd() { return Available() == 0; }
  // Bytes that can still be read.
  virtual int Available() = 0;
  virtual void Flush() {}
  // Copies everything the source still holds into this stream, in pieces of
  // 4096 bytes; the source's EndOfDataError is off during the copy and is
  // restored afterwards (also when the copy fails).
  virtual void CopyFrom(TBaseStream& source);

  // The class name of the dynamic type ("TMemStream").
  std::string ClassName() const;

  bool CanWrite = false;
  bool CanRead = false;
  bool EndOfDataError = true;
};

class TSeekableStream : public TBaseStream {
 public:
  virtual std::int32_t Position() = 0;
  virtual std::int32_t Size() = 0;
  // Moves to the absolute position.
  virtual void Seek(std::int32_t position) = 0;
  // Ends the stream at the current position.
  virtual void Truncate() = 0;
  int Available() override { return Size() - Position(); }
};

// Switches the stream's end-of-data errors off for the scope and restores
// them at its end, also when the scope is left by an exception.
class TEndOfDataScope {
 public:
  explicit TEndOfDataScope(TBaseStream& stream) : Stream_(stream), Was_(stream.EndOfDataError) {
    if (Was_) Stream_.SetEndOfDataError(false);
  }
  ~TEndOfDataScope() {
    if (Was_) Stream_.SetEndOfDataError(true);
  }
  TEndOfDataScope(const TEndOfDataScope&) = delete;
  TEndOfDataScope& operator=(const TEndOfDataScope&) = delete;

 private:
  TBaseStream& Stream_;
  bool Was_;
};

// Mode bits of TFileStream. Sharing has no meaning for POSIX descriptors;
// the bits are accepted and ignored.
constexpr int fsRead = 1;
constexpr int fsWrite = 2;
constexpr int fsCreate = 4;  // create or replace; otherwise the file must exist
constexpr int fsShareRead = 8;
constexpr int fsShareWrite = 16;

// A stream over a file descriptor. System failures throw EInOutError with
// the system's message. Files of 2 GiB or more report a size of 2147483647.
class TFileStream : public TSeekableStream {
 public:
  TFileStream(const std::string& fileName, int mode);
  // Takes over an open descriptor (readable and writable); an invalid one
  // throws EInOutError with the system's message.
  explicit TFileStream(int handle);
  ~TFileStream() override;

  int Write(const void* buffer, int count) override;
  int Read(void* buffer, int count) override;
  // Asks the system to write the file's buffers to the device (fsync).
  void Flush() override;
  std::int32_t Position() override;
  std::int32_t Size() override;
  void Seek(std::int32_t position) override;
  void Truncate() override;
  // Closes the descriptor and deletes the file; the object is left closed.
  void CloseAndDelete();

  int Handle() const { return Handle_; }
  const std::string& FileName() const { return FileName_; }

 private:
  int Handle_ = -1;
  std::string FileName_;
};

// The base of streams layered over another stream. The inner stream is
// either borrowed (it must outlive the filter) or owned; an owned inner
// stream is destroyed after the filter itself, so a whole stack goes with
// its top.
class TFilterStream : public TBaseStream {
 public:
  explicit TFilterStream(TBaseStream& inner);
  explicit TFilterStream(std::unique_ptr<TBaseStream> inner);
  ~TFilterStream() override;

  // Stores the flag and passes it to the inner stream.
  void SetEndOfDataError(bool flag) override;
  int Write(const void* buffer, int count) override;
  int Read(void* buffer, int count) override;
  int Available() override;

  TBaseStream& Inner() const { return *Inner_; }

  // Destroys the stream and then, going down the stack, every inner stream
  // it owns.
  static void FreeChain(std::unique_ptr<TBaseStream> top);

 private:
  TBaseStream* Inner_;
  std::unique_ptr<TBaseStream> OwnedInner_;
};

// Persistence base: objects that save themselves to streams and files.
class TStreamClass : public TAssignObject {
 public:
  virtual void SaveToStream(TBaseStream& stream) const;
  virtual void LoadFromStream(TBaseStream& stream);
  virtual void ReadFromStream(TBaseStream& stream);
  virtual void SaveToFile(const std::string& fileName) const;
  virtual void LoadFromFile(const std::string& fileName);
};

// Reads up to count bytes from source in pieces of at most 4096 bytes,
// stopping early when the source is at its end, and writes them to
// destination (or skips them when destination is null). Returns the bytes
// moved.
int CopyTo(TBaseStream& source, TBaseStream* destination, int count);

class TBufferedStream;
// A buffered file for whole-file persistence: for writing, no read buffer
// and a 64 KiB write buffer over TFileStream(name, 15); for reading, a
// 64 KiB read buffer and no write buffer over TFileStream(name, 25). The
// buffered stream owns the file stream. Call Flush before releasing a
// written stream to see write errors.
std::unique_ptr<TBufferedStream> OpenBufferedFile(const std::string& fileName, bool forWriting);
