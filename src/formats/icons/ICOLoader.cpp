// The ICO/CUR format object: the choice of image, the key colour that
// stands for transparency, the stacked view of all images, and the writer's
// choice between 4, 8 and 24 bits.
#include "ICOLoader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ByteViewStream.h"
#include "Exceptions.h"
#include "ReaderKit.h"

// Global pointer to a loader object; this file only initialises it to null.
TICOLoader* ICOLoader = nullptr;

namespace {

// The key colour EffectiveKeyColor substitutes when KeyColor is 0xFFFFFFFF.
constexpr std::uint32_t Magenta = 0xFF00FF;
constexpr int Gap = 4;  // pixels between the images of the stacked view

std::uint32_t ColorOf(const TPaletteEntry& e) { return MakeColor(e.Red, e.Green, e.Blue); }
// EntryOf is the reverse of ColorOf: it writes the packed key back into a palette entry, taking
// the three low bytes in turn.
TPaletteEntry EntryOf(std::uint32_t color) {
  return {static_cast<std::uint8_t>(color >> 16), static_cast<std::uint8_t>(color >> 8),
          static_cast<std::uint8_t>(color)};
}

// The first index of each colour in a palette.
std::array<std::uint8_t, 256> FirstIndices(const TPalette& palette) {
  // For each index, the lowest index holding an equal colour. If palette[1] == palette[3], then
  // first[3] is 1. The double loop costs at most 256*255/2 comparisons.
  std::array<std::uint8_t, 256> first{};
  for (int i = 0; i < 256; ++i) {
    first[i] = static_cast<std::uint8_t>(i);
    for (int j = 0; j < i; ++j)
      if (palette[j] == palette[i]) {
        first[i] = static_cast<std::uint8_t>(j);
        break;
      }
  }
  return first;
}

// Decodes a 1, 4 or 8 bit image. Masked pixels become the key colour, so a transparent pixel can
// be told apart from its stored colour.
void PalettedToBitmap(const TIconImage& image, std::uint32_t key, TLinearBitmap& bitmap) {
  const std::size_t count = image.Palette.size();
  int keyIndex = -1;
  for (std::size_t i = 0; i < count; ++i)
    if (ColorOf(image.Palette[i]) == key) {
      keyIndex = static_cast<int>(i);
      break;
    }
  const std::size_t w = static_cast<std::size_t>(image.Width);
  // An 8-bit image whose palette lacks the key colour goes to BGR24 instead. Each masked pixel
  // gets the key, each index inside the palette gets its entry, and indices past the palette give
  // black.
  if (image.Bits == 8 && keyIndex < 0) {
    // No room for the key colour: true colour instead.
    bitmap.Allocate(image.Width, image.Height, TPixelFormat::BGR24);
    for (int y = 0; y < image.Height; ++y) {
      std::uint8_t* out = bitmap.ScanLine(y);
      const std::uint8_t* in = image.Colors.data() + y * w;
      const std::uint8_t* mask = image.Mask.data() + y * w;
      for (std::size_t x = 0; x < w; ++x, out += 3) {
        const TPaletteEntry e = mask[x] ? EntryOf(key) : in[x] < count ? image.Palette[in[x]] : TPaletteEntry{};
        out[0] = e.Blue, out[1] = e.Green, out[2] = e.Red;
      }
    }
    return;
  }
  bitmap.Allocate(image.Width, image.Height, TPixelFormat::Palette8);
  TPalette& palette = *bitmap.Palette;
  palette.fill(TPaletteEntry{});
  std::copy(image.Palette.begin(), image.Palette.end(), palette.begin());
  // Only 1- and 4-bit images reach this point without a key entry. Entry 255 is added to hold the
  // key.
  if (keyIndex < 0) {
    palette[255] = EntryOf(key);
    keyIndex = 255;
  }
  // Pixels take the first entry of their colour, so a picture that uses the
  // key colour's entry is transparent there whatever its index.
  const std::array<std::uint8_t, 256> first = FirstIndices(palette);
  for (int y = 0; y < image.Height; ++y) {
    std::uint8_t* out = bitmap.ScanLine(y);
    const std::uint8_t* in = image.Colors.data() + y * w;
    const std::uint8_t* mask = image.Mask.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      // Indices past the stored entries (a short palette) show black.
      const int index = in[x] < count ? in[x] : static_cast<int>(count);
      // Masked pixels all share one index: the first palette entry equal to the key, or 255 when
      // the key was added.
      out[x] = mask[x] ? static_cast<std::uint8_t>(keyIndex) : first[index];
    }
  }
}

}  // namespace

// 0xFFFFFFFF selects magenta. Any other value loses its top byte, so 0x12345678 gives 0x345678.
std::uint32_t EffectiveKeyColor(std::uint32_t keyColor) {
  return keyColor == 0xFFFFFFFF ? Magenta : keyColor & 0xFFFFFF;
}

void IconToBitmap(const TIconImage& image, std::uint32_t keyColor, TLinearBitmap& bitmap) {
  const std::uint32_t key = EffectiveKeyColor(keyColor);
  const std::size_t w = static_cast<std::size_t>(image.Width);
  // The first three bytes of this value are copied over each masked pixel of a 24-bit image.
  const std::uint32_t keyBGR = ColorToBGR(key);
  switch (image.Bits) {
    case 1:
    case 4:
    case 8: PalettedToBitmap(image, key, bitmap); return;
    case 24:
      bitmap.Allocate(image.Width, image.Height, TPixelFormat::BGR24);
      for (int y = 0; y < image.Height; ++y) {
        std::uint8_t* out = bitmap.ScanLine(y);
        // Source rows are packed at w*3 bytes with no padding. The mask holds one byte per pixel.
        std::memcpy(out, image.Colors.data() + y * w * 3, w * 3);
        const std::uint8_t* mask = image.Mask.data() + y * w;
        for (std::size_t x = 0; x < w; ++x)
          if (mask[x]) std::memcpy(out + 3 * x, &keyBGR, 3);
      }
      return;
    case 32:
      bitmap.Allocate(image.Width, image.Height, TPixelFormat::BGR32);
      for (int y = 0; y < image.Height; ++y) {
        std::uint8_t* out = bitmap.ScanLine(y);
        const std::uint8_t* in = image.Colors.data() + y * w * 4;
        const std::uint8_t* mask = image.Mask.data() + y * w;
        for (std::size_t x = 0; x < w; ++x, out += 4, in += 4) {
          // A masked pixel gets alpha 0 and the key colour. An unmasked pixel keeps its own alpha.
          // When that alpha is below 255, its colour is mixed with the key by MixColors, with
          // weight alpha out of 255.
          const std::uint8_t alpha = mask[x] ? 0 : in[3];
          std::uint32_t color = key;
          if (!mask[x]) {
            const std::uint32_t own = MakeColor(in[2], in[1], in[0]);
            color = alpha == 255 ? own : MixColors(own, key, alpha, 255);
          }
          const std::uint32_t bgr = ColorToBGR(color);
          std::memcpy(out, &bgr, 3);
          out[3] = alpha;  // the icon's own alpha, 0 where masked
        }
      }
      return;
    default: throw ELinearBitmap("Unsupported pixel format (" + std::to_string(image.Bits) + ")");
  }
}

// IconChoice 1 stacks every image. With IconChoice 0, or with no SelectIcon set, the first image
// is used. Any other value asks SelectIcon for the image and the key.
void TICOLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap) {
  const std::vector<std::uint8_t> file = ReadRemainingBytes(stream);
  TIconList icons;
  icons.Parse(file);
  if (icons.Entries.empty()) throw ELinearBitmap("No icons in file");

  if (IconChoice == 1) {
    // Every image, stacked; the size is checked before anything is decoded.
    std::int64_t width = 0, height = -Gap;
    for (const TIconEntry& entry : icons.Entries) {
      width = std::max<std::int64_t>(width, entry.Width);
      height += entry.Height + Gap;
      if (height > MaxBitmapBytes) break;
    }
    CheckImageSize(width, height, 3);
    TLinearBitmap stack(static_cast<int>(width), static_cast<int>(height), TPixelFormat::BGR24);
    // The key colour shows in the gaps and to the right of narrower images.
    stack.FillColor(EffectiveKeyColor(KeyColor));
    int y = 0;
    for (std::size_t i = 0; i < icons.Entries.size(); ++i) {
      TLinearBitmap one;
      try {
        IconToBitmap(icons.Decode(icons.Entries[i]), KeyColor, one);
      } catch (const Exception&) {
        // As when parsing: a failing image ends the list unless it is the first.
        if (i == 0) throw;
        // After a failure, the rows below stay in the key colour, and the stack keeps its full
        // computed height.
        break;
      }
      if (one.PixelFormat != TPixelFormat::BGR24) one.ChangePixelFormat(TPixelFormat::BGR24);
      stack.PasteImage(one, 0, y);
      // The step uses the directory entry's height, not the decoded bitmap's, to match the height
      // summed above.
      y += icons.Entries[i].Height + Gap;
    }
    bitmap.TakeStorage(stack);
    return;
  }

  std::size_t chosen = 0;
  std::uint32_t key = KeyColor;
  if (IconChoice != 0 && SelectIcon) {
    std::vector<TIconChoiceItem> items;
    items.reserve(icons.Entries.size());
    for (const TIconEntry& entry : icons.Entries)
      items.push_back({entry.Width, entry.Height, entry.Bits, entry.Png});
    const std::optional<TIconSelection> selection = SelectIcon(items, KeyColor);
    if (!selection) throw EAbort();
    // A missing answer and an out-of-range index both cancel the load. The chosen key applies to
    // this load only, and KeyColor stays as it was.
    if (selection->Index < 0 || static_cast<std::size_t>(selection->Index) >= items.size())
      throw EAbort();
    chosen = static_cast<std::size_t>(selection->Index);
    key = selection->KeyColor;
  }
  const TIconImage image = icons.Decode(icons.Entries[chosen]);
  // Type 2 is what SaveToStream writes for any extension other than ICO. Its hot spot is kept for
  // a later save.
  if (icons.Type == 2) {
    HotSpotX = image.HotSpotX;
    HotSpotY = image.HotSpotY;
  }
  IconToBitmap(image, key, bitmap);
}

void TICOLoader::SaveToStream(TBaseStream& stream, const std::string& ext, const TLinearBitmap& bitmap) {
  if (!bitmap.HasData) throw ELinearBitmap("Error in bitmap data");
  // Sides of 256 or more are refused. The mask starts all clear, meaning no pixel is transparent.
  if (bitmap.Width >= 256 || bitmap.Height >= 256) throw Exception("Image is too large for icon");
  const std::uint32_t key = EffectiveKeyColor(KeyColor);
  TIconImage image;
  image.Width = bitmap.Width;
  image.Height = bitmap.Height;
  image.HotSpotX = HotSpotX;
  image.HotSpotY = HotSpotY;
  const std::size_t w = static_cast<std::size_t>(bitmap.Width);
  image.Mask.assign(w * static_cast<std::size_t>(bitmap.Height), 0);

  if (bitmap.PixelFormat == TPixelFormat::Palette8 && bitmap.Palette) {
    const TPalette& palette = *bitmap.Palette;
    std::array<bool, 256> isKey{};
    for (int i = 0; i < 256; ++i) isKey[i] = ColorOf(palette[i]) == key;
    // Starting at 1 means a paletted image is never stored with fewer than 4 bits. If the highest
    // non-key index used is 20, the image gets 8 bits and all 256 entries.
    int highest = 1;
    for (int y = 0; y < bitmap.Height; ++y) {
      const std::uint8_t* row = bitmap.ScanLine(y);
      for (std::size_t x = 0; x < w; ++x)
        if (!isKey[row[x]]) highest = std::max<int>(highest, row[x]);
    }
    image.Bits = highest > 15 ? 8 : 4;
    image.Palette.assign(palette.begin(), palette.begin() + (1 << image.Bits));
    // Key-coloured entries are stored black. Their pixels are marked in the mask and store index
    // 0.
    for (std::size_t i = 0; i < image.Palette.size(); ++i)
      if (isKey[i]) image.Palette[i] = TPaletteEntry{};
    image.Colors.resize(w * static_cast<std::size_t>(bitmap.Height));
    for (int y = 0; y < bitmap.Height; ++y) {
      const std::uint8_t* row = bitmap.ScanLine(y);
      std::uint8_t* out = image.Colors.data() + y * w;
      std::uint8_t* mask = image.Mask.data() + y * w;
      for (std::size_t x = 0; x < w; ++x) {
        mask[x] = isKey[row[x]];
        out[x] = mask[x] ? 0 : row[x];
      }
    }
  } else {
    // Everything else as 24 bits.
    TLinearBitmap converted;
    const TLinearBitmap* source = &bitmap;
    if (bitmap.PixelFormat != TPixelFormat::BGR24) {
      converted.Assign(bitmap);
      converted.ChangePixelFormat(TPixelFormat::BGR24);
      source = &converted;
    }
    image.Bits = 24;
    image.Colors.resize(w * 3 * static_cast<std::size_t>(bitmap.Height));
    const std::uint32_t keyBGR = ColorToBGR(key);
    for (int y = 0; y < bitmap.Height; ++y) {
      std::uint8_t* out = image.Colors.data() + y * w * 3;
      std::memcpy(out, source->ScanLine(y), w * 3);
      std::uint8_t* mask = image.Mask.data() + y * w;
      for (std::size_t x = 0; x < w; ++x) {
        std::uint8_t* p = out + 3 * x;
        // Pixels whose three bytes equal the key are made black and masked. All other colours are
        // stored unchanged.
        if ((p[0] | p[1] << 8 | p[2] << 16) == static_cast<int>(keyBGR)) {
          p[0] = p[1] = p[2] = 0;
          mask[x] = 1;
        }
      }
    }
  }
  // Type 1 for the ICO extension, type 2 for any other. LoadFromStream reads the hot spot back
  // only from type 2.
  WriteIconFile(stream, ext == "ICO" ? 1 : 2, image);
}
