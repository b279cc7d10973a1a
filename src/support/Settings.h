// The program's settings: an abstract store of named, typed values and the
// store over one key of the user's settings registry (SettingsStore.h).
// ProgramSetup is the one settings object of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

class TRegistry;

class TProgramSetup {
 public:
  TProgramSetup() = default;
  TProgramSetup(const TProgramSetup&) = delete;
  TProgramSetup& operator=(const TProgramSetup&) = delete;
  virtual ~TProgramSetup() = default;

  virtual bool ValueExists(std::string_view name) = 0;
  virtual bool DeleteValue(std::string_view name) = 0;
  virtual void WriteString(std::string_view name, std::string_view text) = 0;
  virtual void WriteInteger(std::string_view name, std::int32_t value) = 0;
  virtual void WriteFloat(std::string_view name, double value) = 0;
  virtual void WriteBool(std::string_view name, bool value) = 0;
  virtual void WriteBinary(std::string_view name, std::span<const std::byte> data) = 0;
  virtual bool TryReadString(std::string_view name, std::string& text) = 0;
  virtual bool TryReadInteger(std::string_view name, std::int32_t& value) = 0;
  virtual bool TryReadFloat(std::string_view name, double& value) = 0;
  virtual bool TryReadBool(std::string_view name, bool& value) = 0;
  // Copies the value into the buffer and returns the bytes read.
  virtual std::size_t ReadBinary(std::string_view name, std::span<std::byte> buffer) = 0;

  // Here: the try-reads, with an Exception "<class>: Value not found: <name>"
  // when they find nothing.
  virtual std::string ReadString(std::string_view name);
  virtual std::int32_t ReadInteger(std::string_view name);
  virtual bool ReadBool(std::string_view name);

  // TryReadString, or the default when it finds nothing.
  std::string ReadStringDefault(std::string_view name, std::string_view defaultText);

  virtual const char* ClassName() const { return "TProgramSetup"; }
};

// The store over one registry key below the user's root.
//  - try-reads find a value only when it has the expected type (a string
//    stored as REG_EXPAND_SZ is not found by TryReadString);
//  - ReadString reads REG_SZ and REG_EXPAND_SZ, gives empty text for a
//    missing value and raises ERegistryException for another type;
//  - floats are REG_BINARY of 8 bytes (little-endian IEEE double), booleans
//    REG_DWORD 1 or 0;
//  - ReadBinary returns 0 for a missing value, another type or one larger
//    than the buffer;
//  - when the key could not be opened, reads find nothing and writes raise
//    "Failed to set data for '<name>'".
class TProgramSetupRegistry : public TProgramSetup {
 public:
  // Opens the key, creating it unless readOnly; a key that can be neither
  // opened nor created leaves the store without an open key (no error).
  TProgramSetupRegistry(std::string_view keyPath, bool readOnly);
  ~TProgramSetupRegistry() override;

  bool ValueExists(std::string_view name) override;
  bool DeleteValue(std::string_view name) override;
  void WriteString(std::string_view name, std::string_view text) override;
  void WriteInteger(std::string_view name, std::int32_t value) override;
  void WriteFloat(std::string_view name, double value) override;
  void WriteBool(std::string_view name, bool value) override;
  void WriteBinary(std::string_view name, std::span<const std::byte> data) override;
  bool TryReadString(std::string_view name, std::string& text) override;
  bool TryReadInteger(std::string_view name, std::int32_t& value) override;
  bool TryReadFloat(std::string_view name, double& value) override;
  bool TryReadBool(std::string_view name, bool& value) override;
  std::size_t ReadBinary(std::string_view name, std::span<std::byte> buffer) override;
  std::string ReadString(std::string_view name) override;
  std::int32_t ReadInteger(std::string_view name) override;
  bool ReadBool(std::string_view name) override;

  const char* ClassName() const override { return "TProgramSetupRegistry"; }

  const std::string KeyPath;
  // The registry object; owned, closed and freed with the store.
  const std::unique_ptr<TRegistry> Registry;

 private:
  bool HasType(std::string_view name, std::uint32_t type);
};

// The settings object of the process; none at start.
extern std::unique_ptr<TProgramSetup> ProgramSetup;

// Replaces ProgramSetup by a store over the key (created when missing).
void OpenProgramSetup(std::string_view keyPath);
// Destroys ProgramSetup (at program end).
void CloseProgramSetup();
