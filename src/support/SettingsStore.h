// The typed settings store that stands in for the user's part of the
// Windows registry: keys named by backslash paths, each holding named values
// of type string, expandable string, 32-bit integer or binary. Everything
// lives in one text file, $XDG_CONFIG_HOME/pixmill/registry
// (~/.config/pixmill/registry when the variable is unset), which every write
// replaces atomically. Key paths and value names are compared without
// regard to (ASCII) case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Value types, with the registry's numbers.
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;

// Access rights of an opened store.
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_WRITE = 0x20006;

// One value: its name, type and bytes (texts keep their terminating zero).
struct TRegistryValue {
  std::string Name;
  std::uint32_t Type = REG_NONE;
  std::vector<std::byte> Data;
};

struct TRegistryKey {
  std::string Path;
  std::vector<TRegistryValue> Values;
};

// The whole content of the settings file.
struct TRegistryContent {
  std::vector<TRegistryKey> Keys;

  const TRegistryKey* FindKey(std::string_view path) const;
  TRegistryKey* FindKey(std::string_view path);
  static const TRegistryValue* FindValue(const TRegistryKey& key, std::string_view name);
  static TRegistryValue* FindValue(TRegistryKey& key, std::string_view name);
};

// Parses the text of a settings file; false (and empty content) when it is
// not a complete, well-formed file.
bool ParseRegistryText(std::string_view text, TRegistryContent& content);
std::string FormatRegistryText(const TRegistryContent& content);

// The settings file in use: $XDG_CONFIG_HOME/pixmill/registry or
// $HOME/.config/pixmill/registry; empty when neither can be found.
std::string RegistryFileName();

// Size and type of a value, as GetDataInfo reports them.
struct TRegDataInfo {
  std::uint32_t DataType = REG_NONE;
  std::size_t DataSize = 0;
};

// The platform registry object: one open key at a time; every operation
// reads the file again (no caching) and every change rewrites it whole.
class TRegistry {
 public:
  explicit TRegistry(std::uint32_t access = KEY_READ | KEY_WRITE);
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // Opens the key (leading and trailing backslashes ignored), creating it
  // when canCreate is set; false when it can be neither opened nor created
  // (with write access this includes a settings folder that cannot be
  // written).
  bool OpenKey(std::string_view path, bool canCreate);
  void CloseKey();
  bool HasCurrentKey() const { return KeyOpen; }
  const std::string& CurrentPath() const { return Path; }
  bool KeyExists(std::string_view path) const;

  bool ValueExists(std::string_view name) const;
  bool DeleteValue(std::string_view name);
  bool GetDataInfo(std::string_view name, TRegDataInfo& info) const;

  // Writes raise ERegistryException "Failed to set data for '%s'" when the
  // store refuses them.
  void WriteString(std::string_view name, std::string_view text);
  void WriteExpandString(std::string_view name, std::string_view text);
  void WriteInteger(std::string_view name, std::int32_t value);
  void WriteBinaryData(std::string_view name, std::span<const std::byte> data);
  void WriteData(std::string_view name, std::uint32_t type, std::span<const std::byte> data);

  // Missing value or no data: empty text; REG_SZ and REG_EXPAND_SZ up to the
  // first zero byte; another type: "Invalid data type for '%s'".
  std::string ReadString(std::string_view name) const;
  // Missing: "Failed to get data for '%s'"; not REG_DWORD: "Invalid data
  // type for '%s'".
  std::int32_t ReadInteger(std::string_view name) const;
  // Copies a value into the buffer and returns its size; missing or larger
  // than the buffer: "Failed to get data for '%s'".
  std::size_t ReadData(std::string_view name, std::span<std::byte> buffer,
                       std::uint32_t& type) const;

 private:
  // Reads the file; a missing, unreadable or malformed file gives empty content.
  TRegistryContent Load() const;
  // Applies change to the current content under the folder lock and
  // replaces the file; false when anything fails.
  bool Update(const std::function<void(TRegistryKey&)>& change);
  const TRegistryValue* Lookup(const TRegistryContent& content, std::string_view name) const;

  std::uint32_t Access;
  std::string FileName;  // fixed when the object is made
  std::string Path;
  bool KeyOpen = false;
};
