// The stream base classes, the assign protocol, the persistence base and the
// copy helpers.
#include "Streams.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <typeinfo>

#include "BufStream.h"

namespace {

// Size of the stack buffer CopyFrom and CopyTo move data through.
constexpr int CopyPieceSize = 4096;

// Falls back to the mangled name when demangling fails; the unique_ptr frees the buffer
// __cxa_demangle allocates with malloc.
std::string DemangledName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  std::string text = status == 0 && name ? std::string(name.get()) : std::string(type.name());
  // Classes are shown by their own name, without namespaces.
  const std::size_t colon = text.rfind("::");
  // Keeps what follows the last "::": "Img::TLinearBitmap" gives "TLinearBitmap".
  return colon == std::string::npos ? text : text.substr(colon + 2);
}

// Restores a pointer member when a hand-over ends, also by an exception.
class TPeerScope {
 public:
  TPeerScope(const TAssignObject*& slot, const TAssignObject* peer) : Slot_(slot), Saved_(slot) {
    Slot_ = peer;
  }
  ~TPeerScope() { Slot_ = Saved_; }
  TPeerScope(const TPeerScope&) = delete;
  TPeerScope& operator=(const TPeerScope&) = delete;

 private:
  const TAssignObject*& Slot_;
  const TAssignObject* Saved_;
};

Exception CannotAssign(const TAssignObject& source, const TAssignObject& destination) {
  return Exception("Cannot assign " + source.ClassName() + " to " + destination.ClassName());
}

}  // namespace

// ---- TAssignObject ----

void TAssignObject::Assign(const TAssignObject& source) {
  // Trace with base classes on both sides: Dest.Assign(Src) marks Src as Dest's peer and calls
  // Src.AssignTo(Dest); that marks Dest as Src's peer and calls Dest.Assign(Src), which finds Src
  // as its peer and throws. The scopes restore both peers while the exception unwinds.
  if (HandOverPeer_ == &source) throw CannotAssign(source, *this);
  TPeerScope scope(HandOverPeer_, &source);
  source.AssignTo(*this);
}

void TAssignObject::AssignTo(TAssignObject& destination) const {
  // The mirror check: a request started with AssignTo also ends after one round trip.
  if (HandOverPeer_ == &destination) throw CannotAssign(*this, destination);
  TPeerScope scope(HandOverPeer_, &destination);
  destination.Assign(*this);
}

std::string TAssignObject::ClassName() const { return DemangledName(typeid(*this)); }

// ---- TBaseStream ----

void TBaseStream::CopyFrom(TBaseStream& source) {
  // Off during the copy so that the last, short piece returns fewer bytes instead of throwing.
  const TEndOfDataScope endOfDataOff(source);
  std::array<std::byte, CopyPieceSize> piece;
  while (!source.AtEnd()) {
    const int got = source.Read(piece.data(), CopyPieceSize);
    if (got <= 0) break;  // a source that claims more but delivers nothing
    Write(piece.data(), got);
  }
}

std::string TBaseStream::ClassName() const { return DemangledName(typeid(*this)); }

// ---- TFilterStream ----

TFilterStream::TFilterStream(TBaseStream& inner) : Inner_(&inner) {
  // The filter offers the same directions as the stream it wraps.
  CanRead = inner.CanRead;
  CanWrite = inner.CanWrite;
}

TFilterStream::TFilterStream(std::unique_ptr<TBaseStream> inner)
    : Inner_(inner.get()), OwnedInner_(std::move(inner)) {
  // Only the owning constructor can receive a null stream; the borrowing one takes a reference.
  if (!Inner_) throw EStreamCreate("No inner stream");
  CanRead = Inner_->CanRead;
  CanWrite = Inner_->CanWrite;
}

TFilterStream::~TFilterStream() {
  // Unwind an owned stack from the top without recursion.
  FreeChain(std::move(OwnedInner_));
}

void TFilterStream::SetEndOfDataError(bool flag) {
  EndOfDataError = flag;
  // Passed down so the whole stack follows one rule; the inner stream would otherwise keep
  // throwing on short reads.
  Inner_->SetEndOfDataError(flag);
}

int TFilterStream::Write(const void* buffer, int count) { return Inner_->Write(buffer, count); }

int TFilterStream::Read(void* buffer, int count) { return Inner_->Read(buffer, count); }

int TFilterStream::Available() { return Inner_->Available(); }

void TFilterStream::FreeChain(std::unique_ptr<TBaseStream> top) {
  while (top) {
    auto* filter = dynamic_cast<TFilterStream*>(top.get());
    // Taking the owned inner stream out first leaves the top's destructor nothing to free, so
    // every destructor returns at once and the stack never recurses.
    std::unique_ptr<TBaseStream> next = filter ? std::move(filter->OwnedInner_) : nullptr;
    top.reset();  // the top first: it may still flush into the inner stream
    top = std::move(next);
  }
}

// ---- TStreamClass ----

void TStreamClass::SaveToStream(TBaseStream&) const {}

void TStreamClass::LoadFromStream(TBaseStream&) {}

void TStreamClass::ReadFromStream(TBaseStream& stream) { LoadFromStream(stream); }

void TStreamClass::SaveToFile(const std::string& fileName) const {
  auto stream = OpenBufferedFile(fileName, true);
  SaveToStream(*stream);
  // The header asks for Flush before release to see write errors, so errors from the buffered
  // writes raise here.
  stream->Flush();
}

void TStreamClass::LoadFromFile(const std::string& fileName) {
  auto stream = OpenBufferedFile(fileName, false);
  LoadFromStream(*stream);
}

// ---- helpers ----

int CopyTo(TBaseStream& source, TBaseStream* destination, int count) {
  std::array<std::byte, CopyPieceSize> piece;
  int moved = 0;
  while (moved < count && !source.AtEnd()) {
    // Example: count 10000 reads pieces of 4096, 4096 and 1808. Unlike CopyFrom, this leaves the
    // source's EndOfDataError as it is.
    const int got = source.Read(piece.data(), std::min(CopyPieceSize, count - moved));
    if (got <= 0) break;
    // A null destination discards the bytes, which skips them in the source.
    if (destination) destination->Write(piece.data(), got);
    moved += got;
  }
  return moved;
}

std::unique_ptr<TBufferedStream> OpenBufferedFile(const std::string& fileName, bool forWriting) {
  if (forWriting) {
    // Mode 15: read, write, create or replace, share read.
    return std::make_unique<TBufferedStream>(
        0, std::make_unique<TFileStream>(fileName, fsRead | fsWrite | fsCreate | fsShareRead), -1);
  }
  // Mode 25: read, share read and share write; without fsCreate the file must already exist.
  return std::make_unique<TBufferedStream>(
      -1, std::make_unique<TFileStream>(fileName, fsRead | fsShareRead | fsShareWrite), 0);
}
