// The file-backed settings store: text format, loading, atomic replacement.
//
// File layout (one record per line, LF line ends):
//   Pixmill registry 1
//   [Software\Tarnwick\Pixmill]
//   Script=sz:/home/ann/jobs/night.pms
//   Count=dword:0000000a
//   Factor=hex:000000000000e03f
//   Odd=hex(7):4100
//   end
// Names, key paths and texts are byte strings in which control bytes, DEL,
// '%', '=', '[', ']' and '#' are written as %XX. The closing "end" line tells
// a complete file from a truncated one.
#include "SettingsStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <utility>

#include "AsciiCase.h"
#include "Exceptions.h"
#include "Platform.h"

namespace {

// The first line of every file; ParseRegistryText rejects any text whose first line differs from
// it byte for byte.
constexpr std::string_view kHeader = "Pixmill registry 1";
constexpr std::string_view kTrailer = "end";
// A settings file is a few hundred bytes; anything this big is not ours.
constexpr std::int64_t kMaxFileSize = 16 << 20;
// Output uses lower-case digits; HexDigit also accepts upper case, so a file edited by hand with
// capitals still parses.
constexpr char kHex[] = "0123456789abcdef";

// Puts the name in place of the first "%s" of the format and throws ERegistryException; each
// format passed here contains "%s". Being noreturn lets callers such as ReadInteger go on to use a
// pointer they have just checked.
[[noreturn]] void RegistryError(const char* format, std::string_view name) {
  std::string message(format);
  std::size_t at = message.find("%s");
  message.replace(at, 2, name);
  throw ERegistryException(message);
}

constexpr const char* kSetFailed = "Failed to set data for '%s'";
constexpr const char* kGetFailed = "Failed to get data for '%s'";
constexpr const char* kInvalidType = "Invalid data type for '%s'";

// Strips every leading and trailing backslash, so "\Software\X\" and "Software\X" name the same
// key; backslashes inside the path stay.
std::string_view NormalKeyPath(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return path;
}

// ------------------------------------------------------------ escaping

bool NeedsEscape(unsigned char c) {
  // '=' separates name from value, '[' and ']' frame key lines, '%' starts an escape and LF (a
  // control byte) ends a record, so these can never appear raw; bytes of 0x80 and above pass
  // through unchanged.
  return c < 0x20 || c == 0x7F || c == '%' || c == '=' || c == '[' || c == ']' || c == '#';
}

// Example: "a=b" becomes "a%3db" and a newline becomes "%0a".
void AppendEscaped(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (NeedsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inverse of AppendEscaped: "%3D" and "%3d" both give '='. A raw byte that should have been
// escaped, or a '%' without two hex digits after it, makes the whole text invalid instead of being
// passed through.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '%') {
      if (NeedsEscape(c)) return false;
      out += static_cast<char>(c);
      continue;
    }
    // The two digits sit at i+1 and i+2, so i+2 must still be inside the text.
    if (i + 2 >= text.size()) return false;
    int high = HexDigit(text[i + 1]);
    int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

void AppendHex(std::string& out, std::span<const std::byte> data) {
  for (std::byte b : data) {
    auto c = static_cast<unsigned char>(b);
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

// Odd length or a non-hex digit fails; an empty payload gives empty data, so "hex:" is a valid
// zero-length value.
bool ParseHex(std::string_view text, std::vector<std::byte>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<std::byte>(high * 16 + low));
  }
  return true;
}

bool ParseUnsigned(std::string_view text, int base, std::uint32_t& value) {
  // The length cap (8 hex or 10 decimal digits) keeps the 64-bit accumulator from overflowing
  // before the range check; "4294967296" has 10 digits but fails that check.
  if (text.empty() || text.size() > (base == 16 ? 8u : 10u)) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    // d >= base rejects 'a' to 'f' when parsing decimal.
    if (d < 0 || d >= base) return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  if (v > 0xFFFFFFFFu) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// Text plus a terminating zero, the form string data takes in the store; empty text gives a single
// zero byte.
std::vector<std::byte> TextData(std::string_view text) {
  std::vector<std::byte> data(text.size() + 1, std::byte{0});
  if (!text.empty()) std::memcpy(data.data(), text.data(), text.size());
  return data;
}

// Little-endian from at most the first four bytes; shorter data fills only the low bytes, e.g.
// {0x34, 0x12} gives 0x1234 and empty data gives 0.
std::uint32_t Dword(std::span<const std::byte> data) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < data.size() && i < 4; ++i)
    v |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  return v;
}

// ------------------------------------------------------------ one value line

void AppendValue(std::string& out, const TRegistryValue& value) {
  AppendEscaped(out, value.Name);
  out += '=';
  const auto& data = value.Data;
  // Only string data ending in a zero byte is written as sz or expand_sz; other string data, e.g.
  // "ab" without the zero, becomes "hex(1):6162", so parsing gives back exactly the same bytes.
  bool text = (value.Type == REG_SZ || value.Type == REG_EXPAND_SZ) && !data.empty() &&
              data.back() == std::byte{0};
  if (text) {
    out += value.Type == REG_SZ ? "sz:" : "expand_sz:";
    // Drops the final zero, which TextData adds back on parsing; zero bytes inside the text are
    // written as %00.
    AppendEscaped(out, std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1));
  } else if (value.Type == REG_DWORD && data.size() == 4) {
    std::uint32_t v = Dword(data);
    out += "dword:";
    // Eight digits, most significant first: 10 becomes "0000000a".
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 15];
  } else if (value.Type == REG_BINARY) {
    out += "hex:";
    AppendHex(out, data);
  } else {
    // Any other type keeps its number in decimal, e.g. type 7 gives "hex(7):".
    out += "hex(" + std::to_string(value.Type) + "):";
    AppendHex(out, data);
  }
  out += '\n';
}

bool ParseValue(std::string_view line, TRegistryValue& value) {
  std::size_t equals = line.find('=');
  // The first '=' is the separator, since an '=' inside a name is always escaped.
  if (equals == std::string_view::npos || !Unescape(line.substr(0, equals), value.Name)) return false;
  std::string_view rest = line.substr(equals + 1);
  // Tags contain no colon, so the first one ends the tag and the payload may contain colons, as
  // paths do.
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view tag = rest.substr(0, colon);
  std::string_view payload = rest.substr(colon + 1);
  if (tag == "sz" || tag == "expand_sz") {
    std::string text;
    if (!Unescape(payload, text)) return false;
    value.Type = tag == "sz" ? REG_SZ : REG_EXPAND_SZ;
    value.Data = TextData(text);
    return true;
  }
  if (tag == "dword") {
    std::uint32_t v = 0;
    // Exactly eight hex digits, stored back as four little-endian bytes, matching what AppendValue
    // writes.
    if (payload.size() != 8 || !ParseUnsigned(payload, 16, v)) return false;
    value.Type = REG_DWORD;
    value.Data = {std::byte(v & 0xFF), std::byte((v >> 8) & 0xFF), std::byte((v >> 16) & 0xFF),
                  std::byte(v >> 24)};
    return true;
  }
  if (tag == "hex") {
    value.Type = REG_BINARY;
    return ParseHex(payload, value.Data);
  }
  // At least one character must lie between "hex(" and ")"; it is parsed as a decimal type number
  // straight into value.Type.
  if (tag.size() > 5 && tag.substr(0, 4) == "hex(" && tag.back() == ')')
    return ParseUnsigned(tag.substr(4, tag.size() - 5), 10, value.Type) &&
           ParseHex(payload, value.Data);
  return false;
}

}  // namespace

// ------------------------------------------------------------ content

const TRegistryKey* TRegistryContent::FindKey(std::string_view path) const {
  // Only the query is normalised; stored paths are kept normal by ParseRegistryText and OpenKey.
  path = NormalKeyPath(path);
  for (const TRegistryKey& key : Keys)
    if (AsciiSameText(key.Path, path)) return &key;
  return nullptr;
}

TRegistryKey* TRegistryContent::FindKey(std::string_view path) {
  return const_cast<TRegistryKey*>(std::as_const(*this).FindKey(path));
}

const TRegistryValue* TRegistryContent::FindValue(const TRegistryKey& key, std::string_view name) {
  for (const TRegistryValue& value : key.Values)
    if (AsciiSameText(value.Name, name)) return &value;
  return nullptr;
}

TRegistryValue* TRegistryContent::FindValue(TRegistryKey& key, std::string_view name) {
  return const_cast<TRegistryValue*>(FindValue(std::as_const(key), name));
}

// The whole parse fails on a malformed line, a duplicate key or value (compared without case), a
// key path that is not normal, a value before the first key, a missing "end", text after it, or a
// last line without LF.
bool ParseRegistryText(std::string_view text, TRegistryContent& content) {
  content.Keys.clear();
  bool complete = false;
  bool first = true;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos || complete) break;  // unterminated line or text after "end"
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != kHeader) break;
      first = false;
    } else if (line == kTrailer) {
      complete = true;
    } else if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string path;
      if (!Unescape(line.substr(1, line.size() - 2), path) || NormalKeyPath(path) != path ||
          content.FindKey(path))
        break;
      content.Keys.push_back({std::move(path), {}});
    } else {
      TRegistryValue value;
      // A value line needs a preceding key line to belong to.
      if (content.Keys.empty() || !ParseValue(line, value) ||
          content.FindValue(content.Keys.back(), value.Name))
        break;
      content.Keys.back().Values.push_back(std::move(value));
    }
  }
  // Success needs both the trailer and nothing after it; every break leaves one of the two unmet.
  if (complete && text.empty()) return true;
  // Clearing keeps a failed parse from leaving partial content behind.
  content.Keys.clear();
  return false;
}

// The output parses back to the same content, keys and values in their stored order.
std::string FormatRegistryText(const TRegistryContent& content) {
  std::string out(kHeader);
  out += '\n';
  for (const TRegistryKey& key : content.Keys) {
    out += '[';
    AppendEscaped(out, key.Path);
    out += "]\n";
    for (const TRegistryValue& value : key.Values) AppendValue(out, value);
  }
  out += kTrailer;
  out += '\n';
  return out;
}

std::string RegistryFileName() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  // Only an absolute XDG_CONFIG_HOME counts; an empty or relative one falls back to the home
  // directory.
  if (config && config[0] == '/') {
    folder = config;
  } else {
    std::string home = Platform::HomeDirectory();
    if (home.empty()) return {};
    folder = home + "/.config";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/pixmill/registry";
}

// ------------------------------------------------------------ TRegistry

TRegistry::TRegistry(std::uint32_t access) : Access(access), FileName(RegistryFileName()) {}

// The parse result needs no check: a failed parse clears the content, so a malformed file reads as
// empty.
TRegistryContent TRegistry::Load() const {
  TRegistryContent content;
  std::string text;
  if (!FileName.empty() && Platform::ReadSmallFile(FileName, kMaxFileSize, text)) ParseRegistryText(text, content);
  return content;
}

bool TRegistry::Update(const std::function<void(TRegistryKey&)>& change) {
  // Access must hold every bit of KEY_WRITE, not just some of them.
  if (FileName.empty() || (Access & KEY_WRITE) != KEY_WRITE) return false;
  std::string folder = Platform::ExtractFileDir(FileName);
  if (!Platform::ForceDirectories(folder, 0700)) return false;
  // The folder lock keeps two programs from losing each other's changes.
  const Platform::TFolderLock lock(folder);
  if (!lock.Locked()) return false;
  // The file is read again under the lock, so changes another program wrote since this object last
  // read it are kept.
  TRegistryContent content = Load();
  TRegistryKey* key = content.FindKey(Path);
  // A key missing from the file, e.g. removed by another program, is added again before the
  // change.
  if (!key) {
    content.Keys.push_back({Path, {}});
    key = &content.Keys.back();
  }
  // key points into content.Keys; nothing is added to the vector after it is found, so the pointer
  // is still valid here.
  change(*key);
  return Platform::ReplaceFileContents(FileName, FormatRegistryText(content));
}

bool TRegistry::OpenKey(std::string_view path, bool canCreate) {
  // Closing first means a failed open leaves no key open.
  CloseKey();
  std::string normal(NormalKeyPath(path));
  if (FileName.empty()) return false;
  bool writable = (Access & KEY_WRITE) == KEY_WRITE;
  if (writable) {
    std::string folder = Platform::ExtractFileDir(FileName);
    // A writable store also needs a writable settings folder, so the open fails now rather than at
    // the first write.
    if (!Platform::ForceDirectories(folder, 0700) || !Platform::MayWrite(folder)) return false;
  }
  if (!KeyExists(normal)) {
    if (!canCreate || !writable) return false;
    // Update works on Path, so it must name the new key before the empty change; Update then
    // appends the key and writes the file.
    Path = normal;
    if (!Update([](TRegistryKey&) {})) return false;
  }
  Path = std::move(normal);
  KeyOpen = true;
  return true;
}

void TRegistry::CloseKey() {
  KeyOpen = false;
  Path.clear();
}

bool TRegistry::KeyExists(std::string_view path) const {
  return Load().FindKey(path) != nullptr;
}

const TRegistryValue* TRegistry::Lookup(const TRegistryContent& content, std::string_view name) const {
  // The result points into content, so callers keep the loaded content alive while they use it.
  if (!KeyOpen) return nullptr;
  const TRegistryKey* key = content.FindKey(Path);
  return key ? TRegistryContent::FindValue(*key, name) : nullptr;
}

bool TRegistry::ValueExists(std::string_view name) const {
  // The temporary content lives to the end of the full expression, which covers the comparison.
  return Lookup(Load(), name) != nullptr;
}

bool TRegistry::GetDataInfo(std::string_view name, TRegDataInfo& info) const {
  TRegistryContent content = Load();
  const TRegistryValue* value = Lookup(content, name);
  info = {};
  if (!value) return false;
  info.DataType = value->Type;
  info.DataSize = value->Data.size();
  return true;
}

bool TRegistry::DeleteValue(std::string_view name) {
  // Checking first gives false for a missing value without rewriting the file.
  if (!KeyOpen || !ValueExists(name)) return false;
  return Update([&](TRegistryKey& key) {
    // Removes every value whose name matches without regard to case.
    std::erase_if(key.Values, [&](const TRegistryValue& v) { return AsciiSameText(v.Name, name); });
  });
}

void TRegistry::WriteData(std::string_view name, std::uint32_t type, std::span<const std::byte> data) {
  // With no key open, Update is never called and the write raises.
  bool done = KeyOpen && Update([&](TRegistryKey& key) {
    TRegistryValue* value = TRegistryContent::FindValue(key, name);
    if (!value) {
      // A new value keeps the name as given; an existing one keeps its stored spelling, since only
      // its type and data change.
      key.Values.push_back({std::string(name), type, {}});
      value = &key.Values.back();
    }
    value->Type = type;
    value->Data.assign(data.begin(), data.end());
  });
  if (!done) RegistryError(kSetFailed, name);
}

void TRegistry::WriteString(std::string_view name, std::string_view text) {
  WriteData(name, REG_SZ, TextData(text));
}

void TRegistry::WriteExpandString(std::string_view name, std::string_view text) {
  WriteData(name, REG_EXPAND_SZ, TextData(text));
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
  // Stored as the two's-complement bit pattern, low byte first: -1 becomes ff ff ff ff and
  // ReadInteger gives -1 back.
  auto v = static_cast<std::uint32_t>(value);
  const std::byte data[4] = {std::byte(v & 0xFF), std::byte((v >> 8) & 0xFF),
                             std::byte((v >> 16) & 0xFF), std::byte(v >> 24)};
  WriteData(name, REG_DWORD, data);
}

void TRegistry::WriteBinaryData(std::string_view name, std::span<const std::byte> data) {
  WriteData(name, REG_BINARY, data);
}

std::string TRegistry::ReadString(std::string_view name) const {
  TRegistryContent content = Load();
  const TRegistryValue* value = Lookup(content, name);
  // Zero-length data reads as empty text before the type check, so an empty value of any type
  // gives "".
  if (!value || value->Data.empty()) return {};
  if (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ) RegistryError(kInvalidType, name);
  std::string_view text(reinterpret_cast<const char*>(value->Data.data()), value->Data.size());
  // The text ends at the first zero byte; data without one is taken whole.
  return std::string(text.substr(0, text.find('\0')));
}

std::int32_t TRegistry::ReadInteger(std::string_view name) const {
  TRegistryContent content = Load();
  const TRegistryValue* value = Lookup(content, name);
  if (!value) RegistryError(kGetFailed, name);
  if (value->Type != REG_DWORD) RegistryError(kInvalidType, name);
  // Data shorter than four bytes passes and is read by Dword from the bytes present.
  if (value->Data.size() > 4) RegistryError(kGetFailed, name);
  return static_cast<std::int32_t>(Dword(value->Data));
}

std::size_t TRegistry::ReadData(std::string_view name, std::span<std::byte> buffer,
                                std::uint32_t& type) const {
  TRegistryContent content = Load();
  const TRegistryValue* value = Lookup(content, name);
  // The buffer must hold the whole value; buffer bytes past the value's size are left untouched.
  if (!value || value->Data.size() > buffer.size()) RegistryError(kGetFailed, name);
  type = value->Type;
  std::copy(value->Data.begin(), value->Data.end(), buffer.begin());
  return value->Data.size();
}
