// TFileStream over a POSIX file descriptor.
#include "Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>

namespace {

// Positions and sizes above this are reported as this maximum, because the stream interface uses
// 32-bit values.
constexpr std::int32_t MaxStreamSize = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void ThrowSystem(const std::string& prefix, int error) {
  // Appends the system's text for error to prefix and throws it as EInOutError.
  throw EInOutError(prefix + SystemErrorMessage(error));
}

std::int32_t Clamp32(off_t value) {
  // For example, a 3 GiB file reports a Size of 2147483647.
  return value > MaxStreamSize ? MaxStreamSize : static_cast<std::int32_t>(value);
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, int mode) : FileName_(fileName) {
  const bool read = (mode & fsRead) != 0;
  const bool write = (mode & fsWrite) != 0;
  // A mode without fsRead and fsWrite is refused before anything is opened.
  if (!read && !write) {
    throw EInOutError("Either read, write or full access must be specified in call to CreateFile");
  }
  // Non-blocking only while opening: a fifo met in a folder must not hang
  // the open until some writer appears.
  int flags = O_CLOEXEC | O_NONBLOCK | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  // fsCreate creates a missing file; with write access it also truncates an existing one to 0
  // bytes, while a read-only create leaves the content as it is.
  if (mode & fsCreate) flags |= O_CREAT | (write ? O_TRUNC : 0);
  do {
    // The open is retried while a signal interrupts it.
    Handle_ = ::open(fileName.c_str(), flags, 0666);
  } while (Handle_ < 0 && errno == EINTR);
  const std::string failure = "Error opening \"" + fileName + "\" - ";
  if (Handle_ < 0) ThrowSystem(failure, errno);
  struct stat info {};
  int error = 0;
  // After a successful open, each later failure is kept in error so that the descriptor can be
  // closed before throwing; Handle_ is left at -1 so the destructor closes nothing.
  if (::fstat(Handle_, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;  // a folder opens for reading here, but holds no stream
  } else if (::fcntl(Handle_, F_SETFL, ::fcntl(Handle_, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(Handle_);
    Handle_ = -1;
    ThrowSystem(failure, error);
  }
  CanRead = read;
  CanWrite = write;
}

TFileStream::TFileStream(int handle) : Handle_(handle) {
  // Adopts an already open descriptor, which this stream then closes on destruction; F_GETFD
  // checks that it is open. Both directions are allowed because the descriptor's access mode is
  // not inspected.
  if (handle < 0 || ::fcntl(handle, F_GETFD) < 0) {
    const int error = handle < 0 ? EBADF : errno;
    Handle_ = -1;
    throw EInOutError(SystemErrorMessage(error));
  }
  CanRead = true;
  CanWrite = true;
}

TFileStream::~TFileStream() {
  if (Handle_ >= 0) ::close(Handle_);
}

int TFileStream::Write(const void* buffer, int count) {
  const auto* bytes = static_cast<const std::byte*>(buffer);
  int done = 0;
  // Partial writes are continued until all count bytes are written, a write returns 0, or an error
  // other than EINTR throws.
  while (done < count) {
    const ssize_t n = ::write(Handle_, bytes + done, static_cast<std::size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSystem("Error writing to stream - ", errno);
    }
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  // A short total throws only while EndOfDataError is on; otherwise the caller gets the number of
  // bytes actually written.
  if (done < count && EndOfDataError) {
    throw EInOutError("Error writing to stream - Wrote less than expected");
  }
  return done;
}

int TFileStream::Read(void* buffer, int count) {
  auto* bytes = static_cast<std::byte*>(buffer);
  int done = 0;
  // Pipes and terminals deliver in pieces; a file delivers all but at its end.
  while (done < count) {
    const ssize_t n = ::read(Handle_, bytes + done, static_cast<std::size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSystem("Error reading from stream - ", errno);
    }
    // A read of 0 bytes means end of file, and the loop stops with what it has.
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  if (done < count && EndOfDataError) throw EInOutError("Read less than expected");
  return done;
}

void TFileStream::Flush() {
  // Descriptors that cannot be synchronised (pipes, terminals) have nothing to flush.
  if (::fsync(Handle_) != 0 && errno != EINVAL && errno != EROFS) {
    ThrowSystem("Error writing to stream - ", errno);
  }
}

std::int32_t TFileStream::Position() {
  const off_t position = ::lseek(Handle_, 0, SEEK_CUR);
  if (position < 0) ThrowSystem("IO-error: ", errno);
  return Clamp32(position);
}

std::int32_t TFileStream::Size() {
  struct stat info {};
  if (::fstat(Handle_, &info) != 0) ThrowSystem("IO-error: ", errno);
  return Clamp32(info.st_size);
}

void TFileStream::Seek(std::int32_t position) {
  // lseek accepts positions past the end of the file, and a later write there leaves a gap.
  if (::lseek(Handle_, position, SEEK_SET) < 0) ThrowSystem("Error moving file pointer - ", errno);
}

void TFileStream::Truncate() {
  const off_t position = ::lseek(Handle_, 0, SEEK_CUR);
  // Cuts the file at the current position: position 100 in a 500-byte file leaves 100 bytes.
  if (position < 0 || ::ftruncate(Handle_, position) != 0) {
    ThrowSystem("Error truncating file \"" + FileName_ + "\" - ", errno);
  }
}

void TFileStream::CloseAndDelete() {
  const int handle = Handle_;
  // Handle_ is cleared first, so the destructor never closes the descriptor again, even when close
  // or unlink throws; an EINTR from close is not counted as a failure.
  Handle_ = -1;
  if (handle >= 0 && ::close(handle) != 0 && errno != EINTR) {
    ThrowSystem("Error closing \"" + FileName_ + "\" - ", errno);
  }
  if (::unlink(FileName_.c_str()) != 0) ThrowSystem("Error deleting \"" + FileName_ + "\" - ", errno);
}
