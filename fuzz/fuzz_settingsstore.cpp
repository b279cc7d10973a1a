// layer: pixmill_support
// The settings file parser: any bytes either parse or give empty content,
// and what parses formats back to text that parses to the same content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "SettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TRegistryContent content;
  if (!ParseRegistryText(text, content)) {
    if (!content.Keys.empty()) std::abort();
    return 0;
  }
  std::string formatted = FormatRegistryText(content);
  TRegistryContent again;
  if (!ParseRegistryText(formatted, again) || FormatRegistryText(again) != formatted) std::abort();
  return 0;
}
