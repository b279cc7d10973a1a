// The batch program's settings.
#include "BatchSettings.h"

#include "Platform.h"
#include "Settings.h"

// readlink does not end the name with a zero byte, so the string is built from the returned
// length; one byte of the buffer stays unused, and a failed or empty read falls back to "./".
std::string ProgramFolder() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "./";
  return Platform::ExtractFilePath(std::string(buffer, static_cast<std::size_t>(length)));
}

std::string ShippedDataFolder() { return ProgramFolder() + "../share/pixmill/"; }

std::string ShippedPluginFolder() { return ProgramFolder() + "../lib/pixmill/plugins/"; }

std::string ReadKorvelaHome() {
  OpenProgramSetup(KorvelaKey);
  return ProgramSetup->ReadStringDefault("KorvelaPath", ProgramFolder());
}

std::string ReadRememberedScript() {
  OpenProgramSetup(BatchKey);
  const std::string name = ProgramSetup->ReadStringDefault("Script", ProgramFolder() + "Process.txt");
  // A negative size is taken as a missing file, so a remembered script that no longer exists gives
  // an empty name rather than a stale path.
  if (Platform::FileSize(name) < 0) return {};
  return name;
}

void WriteRememberedScript(const std::string& scriptFileName) {
  // The cast yields null for any other kind of settings object, so only an open registry store at
  // exactly the batch key is written.
  const auto* store = dynamic_cast<const TProgramSetupRegistry*>(ProgramSetup.get());
  if (!store || store->KeyPath != BatchKey) return;
  ProgramSetup->WriteString("Script", scriptFileName);
}
