// The run's contact with the JPEG, PNG and plug-in format objects.
#include "BatchFormats.h"

#include "CommandTable.h"
#include "Exceptions.h"

namespace {
[[noreturn]] void NotAvailable(TBatchCommand command) {
  throw Exception("Command not available: " + std::string(CommandName(command)));
}
}  // namespace

void ResetWriterOptions() {}

void SetJPEGQuality(int /*quality*/) { NotAvailable(TBatchCommand::SetJPEGQuality); }
void SetJPEGSizeLimit(int /*bytes*/) { NotAvailable(TBatchCommand::SetJPEGSizeLimit); }
void SetPNGLossLevel(int /*level*/) { NotAvailable(TBatchCommand::SetPNGQuality); }
void SetPNGFilterMode(int /*mode*/) { NotAvailable(TBatchCommand::SetPNGFilter); }
void SetPluginOptionText(const std::string& /*text*/) {
  NotAvailable(TBatchCommand::SetPluginOptions);
}

TLinearBitmap* PNGAlphaChannel() { return nullptr; }
void ReleasePNGAlphaChannel() {}
