// The codecs' system calls: readv and writev, mmap, munmap and madvise.
#include "PlatformIO.h"

#include <sys/mman.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>

namespace Platform {

namespace {

// TIOPiece is laid out as the system's iovec, so the pieces go to the
// system as they are.
static_assert(sizeof(TIOPiece) == sizeof(iovec) && offsetof(TIOPiece, Data) == offsetof(iovec, iov_base) &&
              offsetof(TIOPiece, Size) == offsetof(iovec, iov_len));

const iovec* AsVectors(std::span<const TIOPiece> pieces) {
  return reinterpret_cast<const iovec*>(pieces.data());
}
int PieceCount(std::span<const TIOPiece> pieces) {
  return static_cast<int>(std::min(pieces.size(), MaxIOPieces));
}

}  // namespace

std::ptrdiff_t ReadVector(int handle, std::span<const TIOPiece> pieces) {
  ssize_t done;
  do done = readv(handle, AsVectors(pieces), PieceCount(pieces));
  while (done < 0 && errno == EINTR);
  return done;
}

std::ptrdiff_t WriteVector(int handle, std::span<const TIOPiece> pieces) {
  ssize_t done;
  do done = writev(handle, AsVectors(pieces), PieceCount(pieces));
  while (done < 0 && errno == EINTR);
  return done;
}

void AdviseHugePages(void* start, std::size_t size) {
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t begin = (first + HugePageSize - 1) & ~(HugePageSize - 1);
  const std::uintptr_t end = (first + size) & ~(HugePageSize - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

TAnonymousMapping::TAnonymousMapping(std::size_t bytes) {
  // One huge page more than asked for, so an aligned block of the size fits.
  Length_ = bytes + HugePageSize;
  void* base = mmap(nullptr, Length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  Base_ = base;
  const auto address = reinterpret_cast<std::uintptr_t>(Base_);
  Aligned_ = reinterpret_cast<void*>((address + HugePageSize - 1) & ~(HugePageSize - 1));
  madvise(Aligned_, bytes, MADV_HUGEPAGE);  // a hint; plain pages work too
}

TAnonymousMapping& TAnonymousMapping::operator=(TAnonymousMapping&& other) noexcept {
  if (this != &other) {
    Unmap();
    Base_ = std::exchange(other.Base_, nullptr);
    Length_ = std::exchange(other.Length_, 0);
    Aligned_ = std::exchange(other.Aligned_, nullptr);
  }
  return *this;
}

TAnonymousMapping::~TAnonymousMapping() { Unmap(); }

void TAnonymousMapping::Unmap() noexcept {
  if (Base_ != nullptr) munmap(Base_, Length_);
  Base_ = nullptr;
}

}  // namespace Platform
