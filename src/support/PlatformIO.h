// The operating-system calls of the codecs: scattered reads and gathered
// writes on a file handle, anonymous memory mappings and huge-page hints.
// The formats reach the system only through here.
#pragma once

#include <cstddef>
#include <span>

namespace Platform {

// One piece of a scattered read or a gathered write.
struct TIOPiece {
  void* Data;
  std::size_t Size;
};

// The most pieces one ReadVector or WriteVector call hands to the system;
// the pieces after them wait for the next call.
constexpr std::size_t MaxIOPieces = 1024;

// Fills the pieces in turn from the file handle's position with one system
// call (interrupted calls are repeated). Returns the bytes read (0 at the end
// of the file), or -1 with errno kept.
std::ptrdiff_t ReadVector(int handle, std::span<const TIOPiece> pieces);
// Writes the pieces in turn at the file handle's position with one system
// call (interrupted calls are repeated). Returns the bytes written, or -1
// with errno kept.
std::ptrdiff_t WriteVector(int handle, std::span<const TIOPiece> pieces);

// The huge-page size the hints below align to.
constexpr std::size_t HugePageSize = std::size_t{2} << 20;

// Asks the system to back the whole huge pages inside the range with huge
// pages. Only a hint: nothing changes when it is refused.
void AdviseHugePages(void* start, std::size_t size);

// A zero-filled private memory block whose pages the system provides on
// first touch. Data() is aligned to HugePageSize and the block is hinted for
// huge pages. Throws std::bad_alloc when the system has no room. Movable;
// an empty object (default or moved from) has a null Data().
class TAnonymousMapping {
 public:
  TAnonymousMapping() = default;
  explicit TAnonymousMapping(std::size_t bytes);
  TAnonymousMapping(TAnonymousMapping&& other) noexcept { *this = static_cast<TAnonymousMapping&&>(other); }
  TAnonymousMapping& operator=(TAnonymousMapping&& other) noexcept;
  ~TAnonymousMapping();

  void* Data() const { return Aligned_; }

 private:
  void Unmap() noexcept;

  void* Base_ = nullptr;
  std::size_t Length_ = 0;
  void* Aligned_ = nullptr;
};

}  // namespace Platform
