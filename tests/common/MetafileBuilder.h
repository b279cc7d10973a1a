// Small builders of WMF and EMF files for tests, benchmarks and fuzz
// seeds: records are appended as lists of 16-bit (WMF) or 32-bit (EMF)
// parameters, and Build() adds the headers with their sizes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace metafile_builder {

using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits of v little-endian; any higher bits are dropped.
inline void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v)), b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Writes a little-endian 32-bit value as two 16-bit halves, low half first.
inline void Put32(Bytes& b, std::uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }

// WMF function numbers used by the tests.
enum : std::uint16_t {
  // These are the full 16-bit function words that Raw writes after each record's size.
  WmfSetWindowOrg = 0x020B,
  WmfSetWindowExt = 0x020C,
  WmfSetBkMode = 0x0102,
  WmfSetPolyFillMode = 0x0106,
  WmfSetTextAlign = 0x012E,
  WmfSetBkColor = 0x0201,
  WmfSetTextColor = 0x0209,
  WmfSaveDC = 0x001E,
  WmfRestoreDC = 0x0127,
  WmfCreatePen = 0x02FA,
  WmfCreateBrush = 0x02FC,
  WmfCreateFont = 0x02FB,
  WmfSelectObject = 0x012D,
  WmfDeleteObject = 0x01F0,
  WmfMoveTo = 0x0214,
  WmfLineTo = 0x0213,
  WmfPolyline = 0x0325,
  WmfPolygon = 0x0324,
  WmfPolyPolygon = 0x0538,
  WmfRectangle = 0x041B,
  WmfEllipse = 0x0418,
  WmfTextOut = 0x0521,
  WmfStretchDIB = 0x0F43,
};

// Collects records in Records_ as they are added. Build then prepends the optional placeable
// header and the standard header, deriving their size fields from Records_ and MaxRecord_. Build
// is const, so it can be called more than once.
class TWMFBuilder {
 public:
  // A placeable WMF whose bounding box is (0, 0, width, height) at inch
  // units per inch; the window is set to the same box.
  TWMFBuilder(int width, int height, int inch = 96, bool placeable = true)
      : Width_(width), Height_(height), Inch_(inch), Placeable_(placeable) {
    // Window origin and extent come first. Parameters here are written in reverse order, so the
    // extent puts height before width.
    Record(WmfSetWindowOrg, {0, 0});
    Record(WmfSetWindowExt, {static_cast<std::uint16_t>(height), static_cast<std::uint16_t>(width)});
  }

  // One record of 16-bit parameters.
  TWMFBuilder& Record(std::uint16_t function, std::initializer_list<std::uint16_t> words) {
    // Copies the list into a vector so that both entry points share Raw.
    return Raw(function, std::vector<std::uint16_t>(words));
  }
  TWMFBuilder& Raw(std::uint16_t function, const std::vector<std::uint16_t>& words) {
    // The size counts 16-bit words, including the three-word head of size and function: two
    // parameters make 5.
    Put32(Records_, static_cast<std::uint32_t>(3 + words.size()));
    Put16(Records_, function);
    for (std::uint16_t w : words) Put16(Records_, w);
    // MaxRecord_ tracks the largest record added through Raw for the header; it starts at 3, the
    // size of the end record.
    MaxRecord_ = std::max<std::uint32_t>(MaxRecord_, static_cast<std::uint32_t>(3 + words.size()));
    return *this;
  }
  // Records whose size field is written as given (hostile files).
  TWMFBuilder& LyingRecord(std::uint32_t sizeWords, std::uint16_t function, std::initializer_list<std::uint16_t> words) {
    // Neither MaxRecord_ nor any size is adjusted, so the header reflects only records added
    // through Raw.
    Put32(Records_, sizeWords);
    Put16(Records_, function);
    for (std::uint16_t w : words) Put16(Records_, w);
    return *this;
  }

  // Lo and Hi split a 32-bit colour into two parameter words, low word first.
  static std::uint16_t Lo(std::uint32_t v) { return static_cast<std::uint16_t>(v); }
  static std::uint16_t Hi(std::uint32_t v) { return static_cast<std::uint16_t>(v >> 16); }

  TWMFBuilder& Pen(int style, int width, std::uint32_t color) {
    // A zero word sits between the width and the two colour words.
    return Record(WmfCreatePen, {static_cast<std::uint16_t>(style), static_cast<std::uint16_t>(width), 0, Lo(color), Hi(color)});
  }
  TWMFBuilder& Brush(int style, std::uint32_t color, int hatch = 0) {
    return Record(WmfCreateBrush, {static_cast<std::uint16_t>(style), Lo(color), Hi(color), static_cast<std::uint16_t>(hatch)});
  }
  // A font of the given height (negative: em height) in the default face.
  TWMFBuilder& Font(int height) {
    // The font record is 9 numeric words plus 16 words, or 32 bytes, for an all-zero face name.
    // Only the height and word 4, set to 400, are nonzero.
    std::vector<std::uint16_t> words(9 + 16, 0);
    words[0] = static_cast<std::uint16_t>(height);
    words[4] = 400;
    return Raw(WmfCreateFont, words);
  }
  TWMFBuilder& Select(int index) { return Record(WmfSelectObject, {static_cast<std::uint16_t>(index)}); }
  TWMFBuilder& Delete(int index) { return Record(WmfDeleteObject, {static_cast<std::uint16_t>(index)}); }
  TWMFBuilder& Rectangle(int l, int t, int r, int b) {
    // Parameters go bottom, right, top, left, the reverse of the argument order; Ellipse, MoveTo
    // and LineTo follow the same reversal.
    return Record(WmfRectangle, {static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(t),
                                 static_cast<std::uint16_t>(l)});
  }
  TWMFBuilder& Ellipse(int l, int t, int r, int b) {
    return Record(WmfEllipse, {static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(t),
                               static_cast<std::uint16_t>(l)});
  }
  TWMFBuilder& MoveTo(int x, int y) { return Record(WmfMoveTo, {static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(x)}); }
  TWMFBuilder& LineTo(int x, int y) { return Record(WmfLineTo, {static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(x)}); }
  // Polygon or polyline of (x, y) pairs.
  TWMFBuilder& Points(std::uint16_t function, std::initializer_list<int> xy) {
    // The first word is the point count. An odd trailing value is still written but not counted:
    // {1, 2, 3} gives count 1 and three coordinate words.
    std::vector<std::uint16_t> words = {static_cast<std::uint16_t>(xy.size() / 2)};
    for (int v : xy) words.push_back(static_cast<std::uint16_t>(v));
    return Raw(function, words);
  }
  TWMFBuilder& TextOut(int x, int y, std::string_view text) {
    std::vector<std::uint16_t> words = {static_cast<std::uint16_t>(text.size())};
    // Packs two bytes per word, the first in the low half; an odd length leaves the last high half
    // zero, so "abc" gives two words.
    for (std::size_t i = 0; i < text.size(); i += 2)
      words.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(text[i]) |
                                                 (i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) << 8 : 0)));
    // The position follows the text, y first.
    words.push_back(static_cast<std::uint16_t>(y)), words.push_back(static_cast<std::uint16_t>(x));
    return Raw(WmfTextOut, words);
  }

  Bytes Build(bool withEnd = true) const {
    Bytes out;
    if (Placeable_) {
      // The placeable header holds the key, a zero word, the box 0, 0, Width_, Height_, the units
      // per inch, a zero 32-bit value and then a checksum.
      Put32(out, 0x9AC6CDD7);
      Put16(out, 0);
      Put16(out, 0), Put16(out, 0), Put16(out, static_cast<std::uint32_t>(Width_)), Put16(out, static_cast<std::uint32_t>(Height_));
      Put16(out, static_cast<std::uint32_t>(Inch_));
      Put32(out, 0);
      std::uint16_t sum = 0;
      // The checksum is the XOR of the ten 16-bit words written before it, which is the whole
      // placeable header so far.
      for (int i = 0; i < 10; ++i) sum ^= static_cast<std::uint16_t>(out[2 * i] | out[2 * i + 1] << 8);
      Put16(out, sum);
    }
    // Total size in words: 9 for the standard header, the record bytes halved, and 3 for the end
    // record when it is written; the placeable header is not included.
    const std::uint32_t words = static_cast<std::uint32_t>(9 + Records_.size() / 2 + (withEnd ? 3 : 0));
    // The second word, 9, is the header length in words and matches the 9 counted into the size
    // above.
    Put16(out, 1), Put16(out, 9), Put16(out, 0x0300);
    Put32(out, words);
    Put16(out, 16);
    // The largest record size in words, updated only by Raw.
    Put32(out, MaxRecord_);
    Put16(out, 0);
    out.insert(out.end(), Records_.begin(), Records_.end());
    // The end record is three words: size 3 and function 0.
    if (withEnd) Put32(out, 3), Put16(out, 0);
    return out;
  }

 private:
  int Width_, Height_, Inch_;
  bool Placeable_;
  Bytes Records_;
  std::uint32_t MaxRecord_ = 3;
};

// EMF record types used by the tests.
enum : std::uint32_t {
  // Record type numbers written as the first value of each record.
  EmfPolygon = 3,
  EmfPolyline = 4,
  EmfSetWindowExt = 9,
  EmfSetWindowOrg = 10,
  EmfSetViewportExt = 11,
  EmfSetViewportOrg = 12,
  EmfSetMapMode = 17,
  EmfSetBkMode = 18,
  EmfSetTextAlign = 22,
  EmfSetTextColor = 24,
  EmfSaveDC = 33,
  EmfRestoreDC = 34,
  EmfSelectObject = 37,
  EmfCreatePen = 38,
  EmfCreateBrush = 39,
  EmfDeleteObject = 40,
  EmfEllipse = 42,
  EmfRectangle = 43,
  EmfMoveTo = 27,
  EmfLineTo = 54,
  EmfCreateFont = 82,
  EmfTextOutW = 84,
  EmfPolygon16 = 86,
  EmfPolyline16 = 87,
};

// Records accumulate in Records_ as 32-bit little-endian values. Build prepends a 108-byte header
// whose total size and record count are derived from them.
class TEMFBuilder {
 public:
  // An EMF whose frame is width x height pixels at 96 dpi on a reference
  // device of 96 dpi.
  TEMFBuilder(int width, int height) : Width_(width), Height_(height) {}

  TEMFBuilder& Record(std::uint32_t type, std::initializer_list<std::uint32_t> values) {
    return Raw(type, std::vector<std::uint32_t>(values));
  }
  TEMFBuilder& Raw(std::uint32_t type, const std::vector<std::uint32_t>& values) {
    Put32(Records_, type);
    // The size in bytes includes the 8-byte type and size head: four values make 24.
    Put32(Records_, static_cast<std::uint32_t>(8 + 4 * values.size()));
    for (std::uint32_t v : values) Put32(Records_, v);
    // Count_ feeds the header's record count; LyingRecord does not increment it.
    ++Count_;
    return *this;
  }
  // A record with the size field as given.
  TEMFBuilder& LyingRecord(std::uint32_t type, std::uint32_t size, std::initializer_list<std::uint32_t> values) {
    Put32(Records_, type);
    Put32(Records_, size);
    for (std::uint32_t v : values) Put32(Records_, v);
    return *this;
  }
  // Reinterprets a signed int as its two's complement bits, so -1 becomes 0xFFFFFFFF.
  static std::uint32_t U(int v) { return static_cast<std::uint32_t>(v); }

  TEMFBuilder& Pen(int index, int style, int width, std::uint32_t color) {
    // The object index comes first, and a zero value lies between the width and the colour.
    return Record(EmfCreatePen, {U(index), U(style), U(width), 0, color});
  }
  TEMFBuilder& Brush(int index, int style, std::uint32_t color, int hatch = 0) {
    return Record(EmfCreateBrush, {U(index), U(style), color, U(hatch)});
  }
  TEMFBuilder& Font(int index, int height) {
    // The index is followed by 23 values, per the comment: five numbers, eight bytes as two
    // values, and 32 characters as 16 values.
    std::vector<std::uint32_t> values = {U(index), U(height), 0, 0, 0, 400, 0};
    values.resize(1 + 23, 0);  // LOGFONTW: five numbers, eight bytes, 32 characters
    return Raw(EmfCreateFont, values);
  }
  TEMFBuilder& Select(std::uint32_t index) { return Record(EmfSelectObject, {index}); }
  TEMFBuilder& Rectangle(int l, int t, int r, int b) { return Record(EmfRectangle, {U(l), U(t), U(r), U(b)}); }
  TEMFBuilder& Ellipse(int l, int t, int r, int b) { return Record(EmfEllipse, {U(l), U(t), U(r), U(b)}); }
  // Points of 32 bits, or of 16 bits (two to a value) for the 16-bit types.
  TEMFBuilder& Points(std::uint32_t type, std::initializer_list<int> xy) {
    // Four zero values precede the point count, which is the number of whole pairs.
    std::vector<std::uint32_t> values = {0, 0, 0, 0, static_cast<std::uint32_t>(xy.size() / 2)};
    const std::vector<int> v(xy);
    for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
      // Only the 16-bit types, 86 and 87, are at or above EmfPolygon16. They pack x into the low
      // half and y into the high half of one value. The loop drops an odd trailing coordinate.
      if (type >= EmfPolygon16) {
        values.push_back((U(v[i]) & 0xFFFF) | U(v[i + 1]) << 16);
      } else {
        values.push_back(U(v[i]));
        values.push_back(U(v[i + 1]));
      }
    }
    return Raw(type, values);
  }
  TEMFBuilder& TextOut(int x, int y, std::u16string_view text) {
    // Seventeen values precede the characters, with x and y at positions 7 and 8 and the character
    // count at 9.
    std::vector<std::uint32_t> values = {0, 0, 0, 0, 1, 0, 0, U(x), U(y), static_cast<std::uint32_t>(text.size()), 76, 0,
                                         0, 0, 0, 0, 0};
    // UTF-16 units are packed two per value, the first in the low half; an odd count leaves the
    // last high half zero.
    for (std::size_t i = 0; i < text.size(); i += 2)
      values.push_back(text[i] | (i + 1 < text.size() ? static_cast<std::uint32_t>(text[i + 1]) << 16 : 0));
    return Raw(EmfTextOutW, values);
  }

  Bytes Build(bool withEnd = true) const {
    Bytes out;
    // Converts pixels to hundredths of a millimetre at 96 per inch, rounded to nearest: 100 px
    // gives (254000 + 48) / 96 = 2646.
    const auto hundredths = [](int px) { return static_cast<std::uint32_t>((std::int64_t{px} * 2540 + 48) / 96); };
    // File size in bytes: 108 for the header, the record bytes, and 20 for the end record when it
    // is written.
    const std::uint32_t total = static_cast<std::uint32_t>(108 + Records_.size() + (withEnd ? 20 : 0));
    Put32(out, 1), Put32(out, 108);
    // Bounds run inclusive from 0 to Width_ - 1 and Height_ - 1, while the frame runs to the sizes
    // in hundredths.
    Put32(out, 0), Put32(out, 0), Put32(out, U(Width_ - 1)), Put32(out, U(Height_ - 1));
    Put32(out, 0), Put32(out, 0), Put32(out, hundredths(Width_)), Put32(out, hundredths(Height_));
    // The record count is Count_ plus 2, for the header and the end record.
    Put32(out, 0x464D4520), Put32(out, 0x10000), Put32(out, total), Put32(out, Count_ + 2);
    Put16(out, 16), Put16(out, 0);
    Put32(out, 0), Put32(out, 0), Put32(out, 0);
    Put32(out, 960), Put32(out, 960), Put32(out, 254), Put32(out, 254);
    Put32(out, 0), Put32(out, 0), Put32(out, 0);
    Put32(out, 254000), Put32(out, 254000);
    out.insert(out.end(), Records_.begin(), Records_.end());
    // The end record is five values totalling 20 bytes, matching the 20 added to the total, and
    // its last value repeats that size.
    if (withEnd) Put32(out, 14), Put32(out, 20), Put32(out, 0), Put32(out, 16), Put32(out, 20);
    return out;
  }

 private:
  int Width_, Height_;
  Bytes Records_;
  std::uint32_t Count_ = 0;
};

}  // namespace metafile_builder
