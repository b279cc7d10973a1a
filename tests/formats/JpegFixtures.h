// Helpers for the JPEG tests: hostile variants of a good file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The file with the frame size of its first SOF0 segment replaced.
inline std::vector<std::uint8_t> WithFrameSize(std::vector<std::uint8_t> file, int width, int height) {
  for (std::size_t i = 2; i + 9 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xC0) {
      file[i + 5] = static_cast<std::uint8_t>(height >> 8);
      file[i + 6] = static_cast<std::uint8_t>(height);
      file[i + 7] = static_cast<std::uint8_t>(width >> 8);
      file[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  return file;
}
