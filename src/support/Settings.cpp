// The settings store over the registry stand-in, and the process's
// settings object.
#include "Settings.h"

#include <bit>
#include <cstring>

#include "Exceptions.h"
#include "SettingsStore.h"

// One store for the whole process; it is replaced by OpenProgramSetup and emptied by
// CloseProgramSetup.
std::unique_ptr<TProgramSetup> ProgramSetup;

void OpenProgramSetup(std::string_view keyPath) {
  // Resetting first closes the old store and its key before the new one opens the key.
  ProgramSetup.reset();
  ProgramSetup = std::make_unique<TProgramSetupRegistry>(keyPath, false);
}

void CloseProgramSetup() { ProgramSetup.reset(); }

// ------------------------------------------------------------ TProgramSetup

namespace {

// The message is the store's class name, then ": Value not found: ", then the name.
[[noreturn]] void NotFound(const TProgramSetup& setup, std::string_view name) {
  std::string message = setup.ClassName();
  message += ": Value not found: ";
  message += name;
  throw Exception(message);
}

}  // namespace

// These throwing reads wrap the try-reads, so a value that is missing and a value of the wrong
// type both raise the same not-found exception.
std::string TProgramSetup::ReadString(std::string_view name) {
  std::string text;
  if (!TryReadString(name, text)) NotFound(*this, name);
  return text;
}

std::int32_t TProgramSetup::ReadInteger(std::string_view name) {
  std::int32_t value = 0;
  if (!TryReadInteger(name, value)) NotFound(*this, name);
  return value;
}

bool TProgramSetup::ReadBool(std::string_view name) {
  bool value = false;
  if (!TryReadBool(name, value)) NotFound(*this, name);
  return value;
}

// The default applies when the value is missing or is not a string.
std::string TProgramSetup::ReadStringDefault(std::string_view name, std::string_view defaultText) {
  std::string text;
  if (!TryReadString(name, text)) text = defaultText;
  return text;
}

// ------------------------------------------------------------ TProgramSetupRegistry

TProgramSetupRegistry::TProgramSetupRegistry(std::string_view keyPath, bool readOnly)
    : KeyPath(keyPath),
      Registry(std::make_unique<TRegistry>(readOnly ? KEY_READ : KEY_READ | KEY_WRITE)) {
  // The key is opened with true as the second argument only when the store may write.
  Registry->OpenKey(KeyPath, !readOnly);
}

TProgramSetupRegistry::~TProgramSetupRegistry() { Registry->CloseKey(); }

// False both when the value is missing and when it has another type.
bool TProgramSetupRegistry::HasType(std::string_view name, std::uint32_t type) {
  TRegDataInfo info;
  return Registry->GetDataInfo(name, info) && info.DataType == type;
}

bool TProgramSetupRegistry::ValueExists(std::string_view name) { return Registry->ValueExists(name); }

bool TProgramSetupRegistry::DeleteValue(std::string_view name) { return Registry->DeleteValue(name); }

void TProgramSetupRegistry::WriteString(std::string_view name, std::string_view text) {
  Registry->WriteString(name, text);
}

void TProgramSetupRegistry::WriteInteger(std::string_view name, std::int32_t value) {
  Registry->WriteInteger(name, value);
}

// The double's bit pattern is stored as 8 bytes, lowest byte first, whatever the host's byte
// order: 1.0, with bits 0x3FF0000000000000, becomes 00 00 00 00 00 00 F0 3F. TryReadFloat puts the
// bytes back together in the same order.
void TProgramSetupRegistry::WriteFloat(std::string_view name, double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  std::byte data[8];
  for (int i = 0; i < 8; ++i) data[i] = static_cast<std::byte>((bits >> (8 * i)) & 0xFF);
  Registry->WriteBinaryData(name, data);
}

// Booleans are stored as integers 1 and 0; TryReadBool reads any nonzero integer as true.
void TProgramSetupRegistry::WriteBool(std::string_view name, bool value) {
  Registry->WriteInteger(name, value ? 1 : 0);
}

void TProgramSetupRegistry::WriteBinary(std::string_view name, std::span<const std::byte> data) {
  Registry->WriteBinaryData(name, data);
}

// The try-reads look at the type first and read second; another program
// may change the value in between, which counts as not found.

bool TProgramSetupRegistry::TryReadString(std::string_view name, std::string& text) {
  if (!HasType(name, REG_SZ)) return false;
  try {
    text = Registry->ReadString(name);
  } catch (const ERegistryException&) {
    return false;
  }
  return true;
}

bool TProgramSetupRegistry::TryReadInteger(std::string_view name, std::int32_t& value) {
  TRegDataInfo info;
  // A DWORD value larger than 4 bytes is refused rather than read.
  if (!Registry->GetDataInfo(name, info) || info.DataType != REG_DWORD || info.DataSize > 4)
    return false;
  try {
    value = Registry->ReadInteger(name);
  } catch (const ERegistryException&) {
    return false;
  }
  return true;
}

bool TProgramSetupRegistry::TryReadFloat(std::string_view name, double& value) {
  std::byte data[8];
  // Exactly 8 bytes are needed: a longer value makes ReadBinary return 0, and a shorter one gives
  // a count below 8.
  if (ReadBinary(name, data) != sizeof data) return false;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(data[i]) << (8 * i);
  value = std::bit_cast<double>(bits);
  return true;
}

bool TProgramSetupRegistry::TryReadBool(std::string_view name, bool& value) {
  std::int32_t number = 0;
  if (!TryReadInteger(name, number)) return false;
  value = number != 0;
  return true;
}

// Any type other than the two string types and DWORD counts as binary. Returns 0 for a missing
// value, a wrong type, a value larger than the buffer or a read error, so an empty value cannot be
// told apart from these.
std::size_t TProgramSetupRegistry::ReadBinary(std::string_view name, std::span<std::byte> buffer) {
  TRegDataInfo info;
  if (!Registry->GetDataInfo(name, info)) return 0;
  bool binary = info.DataType != REG_SZ && info.DataType != REG_EXPAND_SZ &&
                info.DataType != REG_DWORD;
  if (!binary || info.DataSize > buffer.size()) return 0;
  try {
    std::uint32_t type = REG_NONE;
    // The type the registry reports is discarded; only the byte count is returned.
    return Registry->ReadData(name, buffer, type);
  } catch (const ERegistryException&) {
    return 0;
  }
}

// These direct reads skip the type checks of the try-reads, so a failure surfaces as whatever the
// registry throws, not as the not-found message.
std::string TProgramSetupRegistry::ReadString(std::string_view name) {
  return Registry->ReadString(name);
}

std::int32_t TProgramSetupRegistry::ReadInteger(std::string_view name) {
  return Registry->ReadInteger(name);
}

// Any nonzero integer reads as true.
bool TProgramSetupRegistry::ReadBool(std::string_view name) { return ReadInteger(name) != 0; }
