// A buffering filter: reads ahead in whole blocks and collects small writes
// into one buffer; large reads and writes bypass the buffers.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Streams.h"

constexpr int DefaultStreamBufferSize = 65536;

class TBufferedStream : public TFilterStream {
 public:
  // Buffer sizes: -1 selects 65536 bytes, 0 no buffer in that direction;
  // any other size below 2 throws EStreamCreate "Invalid buffer size".
  TBufferedStream(int readBufferSize, TBaseStream& inner, int writeBufferSize);
  TBufferedStream(int readBufferSize, std::unique_ptr<TBaseStream> inner, int writeBufferSize);
  // Flushes (errors are lost here: call Flush first to see them) and gives
  // the inner stream its end-of-data errors back if they were switched off.
  ~TBufferedStream() override;

  // With a read buffer the inner stream keeps its end-of-data errors off
  // (the buffer reads ahead) and this stream applies the rule itself.
  void SetEndOfDataError(bool flag) override;
  int Write(const void* buffer, int count) override;
  int Read(void* buffer, int count) override;
  // Inner Available plus the unread buffered bytes.
  int Available() override;
  // Writes the buffered bytes to the inner stream (which is not flushed).
  void Flush() override;

  int ReadBufferSize() const { return static_cast<int>(ReadBuffer_.size()); }
  int WriteBufferSize() const { return static_cast<int>(WriteBuffer_.size()); }

 protected:
  // Refills the read buffer with one inner read; returns the bytes got.
  int FillReadBuffer();

  std::vector<std::byte> ReadBuffer_;
  int ReadFill_ = 0;
  int ReadPos_ = 0;

 private:
  void Setup(int readBufferSize, int writeBufferSize);

  bool SwitchedInnerOff_ = false;
  std::vector<std::byte> WriteBuffer_;
  int WriteFill_ = 0;
};
