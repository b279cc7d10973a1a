// Ordered (text, object) lists: growth, binary search, sorted insertion,
// the duplicate policies and the sort (Hoare's quicksort around the middle
// item, not stable: lists with equal texts keep this exact order).
#include "StringLists.h"

#include <climits>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <utility>

#include "Exceptions.h"

namespace {

// Formats the one integer into a bounded buffer, cutting longer messages short, and throws the
// result as the list's error type; it never returns, so callers need no code after it.
[[noreturn]] void ListError(const char* format, int value) {
  char message[96];
  std::snprintf(message, sizeof message, format, value);
  throw EStringListError(message);
}

[[noreturn]] void ListError(const char* message) { throw EStringListError(message); }

constexpr const char* kIndexError = "List index out of bounds (%d)";

// Reduces any comparison result to -1, 0 or 1 (for example 7 gives 1 and -3 gives -1), so every
// comparison path of the list yields the same three values.
int Sign(int value) { return (value > 0) - (value < 0); }

// Decodes text in the locale's multibyte encoding and folds it to lower
// case; bytes that do not decode keep their value in a private range so
// that different texts never fold to the same thing.
std::wstring FoldCase(std::string_view text) {
  std::wstring folded;
  folded.reserve(text.size());
  // One conversion state serves the whole text, so multibyte sequences are decoded in order from
  // the first byte.
  std::mbstate_t state{};
  std::size_t i = 0;
  while (i < text.size()) {
    wchar_t c = 0;
    std::size_t used = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
    if (used == 0) {  // an embedded zero byte
      folded.push_back(L'\0');
      i += 1;
    } else if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      // Both failures (an invalid sequence, or one cut off by the end of the text) emit one wide
      // character per offending byte, offset by the byte's value. The decoder then restarts one
      // byte later with a fresh state, so decoding never stops early.
      folded.push_back(static_cast<wchar_t>(0xF700 + static_cast<unsigned char>(text[i])));
      state = std::mbstate_t{};
      i += 1;
    } else {
      // Each decoded character is lowered on its own; used is the number of bytes that character
      // took, for example 2 for a two-byte sequence.
      folded.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
      i += used;
    }
  }
  return folded;
}

// The locale's collation decides first. When it calls two different texts equal, or either text
// holds a zero, plain code order decides, so only identical folded texts compare as 0.
int CompareFolded(const std::wstring& a, const std::wstring& b) {
  // wcscoll stops at a zero; texts with embedded zeros fall back to code order.
  if (a.find(L'\0') == std::wstring::npos && b.find(L'\0') == std::wstring::npos) {
    int c = Sign(std::wcscoll(a.c_str(), b.c_str()));
    if (c != 0) return c;
  }
  return Sign(a.compare(b));
}

}  // namespace

// ---------------------------------------------------------------- access

void TOpenStringList::CheckIndex(int index) const {
  // Valid indexes run from 0 to Count()-1; anything else, including any index on an empty list,
  // throws with the index in the message.
  if (index < 0 || index >= Count()) ListError(kIndexError, index);
}

// Every checked non-const access to an entry goes through here, and the bounds check happens
// before the vector is touched.
TOpenStringList::TStringItem& TOpenStringList::Item(int index) {
  CheckIndex(index);
  return Items[static_cast<std::size_t>(index)];
}

const std::string& TOpenStringList::Get(int index) const { return Item(index).Text; }

TObject* TOpenStringList::GetObject(int index) const { return Item(index).Object; }

void TOpenStringList::Put(int index, std::string_view text) {
  // Changing a text in place could break the order that Find relies on, so sorted lists reject it
  // before the index is even checked.
  if (FSorted) ListError("Operation not allowed on sorted string list");
  Item(index).Text.assign(text);
}

void TOpenStringList::PutObject(int index, TObject* object) {
  TStringItem& item = Item(index);
  // The slot's owned object, if any, is destroyed first, so Owned is empty afterwards and the list
  // will never destroy the newly stored object.
  item.Owned.reset();
  item.Object = object;
}

// Object and Owned end up naming the same new object. The old owned one goes back to the caller,
// who decides whether it dies; it is null when the slot held only a plain pointer or nothing.
std::unique_ptr<TObject> TOpenStringList::SwapOwned(int index, std::unique_ptr<TObject> object) {
  TStringItem& item = Item(index);
  std::unique_ptr<TObject> previous = std::move(item.Owned);
  item.Object = object.get();
  item.Owned = std::move(object);
  return previous;
}

// ---------------------------------------------------------------- comparison

int TOpenStringList::CompareStrings(std::string_view a, std::string_view b) const {
  if (!FCaseInsensitive) return Sign(a.compare(b));  // unsigned bytes, prefix first
  // Both texts are folded again on every call; folded forms are never stored, so a
  // case-insensitive comparison pays for two conversions each time.
  return CompareFolded(FoldCase(a), FoldCase(b));
}

// ---------------------------------------------------------------- search

bool TOpenStringList::Find(std::string_view text, int& index) const {
  // A lower-bound binary search in which lo ends at the first entry not less than the text. With
  // Accept the search keeps going left after a match, so index is the first of the equal entries.
  // With Ignore or Error, lo is pinned to the match and the loop ends. Example: with [a, b, c],
  // searching for b, mid 1 matches, hi becomes 0 and index is 1; searching for d leaves index at
  // 3, the append position.
  bool found = false;
  int lo = 0;
  int hi = Count() - 1;
  while (lo <= hi) {
    // Taking lo plus half the gap keeps lo + hi from overflowing an int.
    int mid = lo + (hi - lo) / 2;
    int c = CompareStrings(Items[static_cast<std::size_t>(mid)].Text, text);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (FDuplicates != TDuplicates::Accept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

int TOpenStringList::IndexOf(std::string_view text) const {
  if (FSorted) {
    int index = 0;
    return Find(text, index) ? index : -1;
  }
  // Unsorted lists are scanned linearly with the list's own comparison, so case insensitivity
  // applies here too and the first equal entry wins.
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(Items[static_cast<std::size_t>(i)].Text, text) == 0) return i;
  return -1;
}

// ---------------------------------------------------------------- changes

void TOpenStringList::Grow() {
  // Capacity grows by 4 up to 8, by 16 up to 64, then by a quarter: 0, 4, 8, 12, 28, 44, 60, 76,
  // 95.
  int delta = FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4;
  // Near the int limit the step is cut so that capacity lands exactly on INT_MAX. One more Grow
  // from there throws instead of wrapping to a negative capacity.
  if (FCapacity > INT_MAX - delta) {
    if (FCapacity == INT_MAX) throw EOutOfMemory("Out of memory");
    delta = INT_MAX - FCapacity;
  }
  SetCapacity(FCapacity + delta);
}

void TOpenStringList::InsertItem(int index, std::string_view text) {
  // Keeps Count() at or below FCapacity: storage is enlarged through SetCapacity before the
  // insertion would exceed it.
  if (Count() == FCapacity) Grow();
  TStringItem item;
  item.Text.assign(text);
  Items.insert(Items.begin() + index, std::move(item));
}

int TOpenStringList::Add(std::string_view text) {
  // Unsorted lists append. Sorted lists take the position Find reports, which under Accept lies
  // before any equal entries.
  int index = Count();
  if (FSorted && Find(text, index)) {
    // Ignore hands back the existing entry's index and adds nothing, Error throws, and Accept
    // falls through to insert another entry.
    if (FDuplicates == TDuplicates::Ignore) return index;
    if (FDuplicates == TDuplicates::Error) ListError("String list does not allow duplicates");
  }
  InsertItem(index, text);
  return index;
}

int TOpenStringList::AddObject(std::string_view text, TObject* object) {
  // Under Ignore with a text already present, the object lands in the existing entry, replacing
  // its pointer and destroying any object the list owned there.
  int index = Add(text);
  PutObject(index, object);
  return index;
}

void TOpenStringList::Insert(int index, std::string_view text) {
  if (FSorted) ListError("Operation not allowed on sorted string list");
  // Count() itself is a valid position here and appends.
  if (index < 0 || index > Count()) ListError(kIndexError, index);
  InsertItem(index, text);
}

void TOpenStringList::Delete(int index) {
  CheckIndex(index);
  // Erasing the entry destroys any object the list owned in it; later entries move down by one.
  Items.erase(Items.begin() + index);
}

void TOpenStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  // Whole entries are swapped, so texts travel together with their objects, owned objects and
  // values.
  std::swap(Items[static_cast<std::size_t>(index1)], Items[static_cast<std::size_t>(index2)]);
}

void TOpenStringList::Clear() {
  // The list is empty before the owned objects are destroyed.
  std::vector<TStringItem> old = std::move(Items);
  Items.clear();
  // Capacity goes back to zero, so the next insertion grows from the smallest step again.
  FCapacity = 0;
  old.clear();
}

void TOpenStringList::SetCapacity(int capacity) {
  // Asking for less room than the entries already held throws; equal or larger values are
  // accepted.
  if (capacity < Count()) ListError("List capacity out of bounds (%d)", capacity);
  if (capacity == FCapacity) return;
  // A fresh vector reserved at the new size and filled by moves lets storage shrink as well as
  // grow, which reserve on the existing vector cannot do.
  std::vector<TStringItem> resized;
  resized.reserve(static_cast<std::size_t>(capacity));
  for (TStringItem& item : Items) resized.push_back(std::move(item));
  Items = std::move(resized);
  FCapacity = capacity;
}

void TOpenStringList::SetCount(int count) {
  if (count < 0) ListError("List count out of bounds (%d)", count);
  // Growing sets capacity to exactly count rather than a Grow step; the new entries have empty
  // texts, no object and value 0.
  if (count > FCapacity) SetCapacity(count);
  // Shrinking deletes from the end one entry at a time, so each dropped entry's owned object is
  // destroyed.
  if (count > Count()) {
    Items.resize(static_cast<std::size_t>(count));
    return;
  }
  while (Count() > count) Delete(Count() - 1);
}

// ---------------------------------------------------------------- sorting

void TOpenStringList::SetSorted(bool sorted) {
  if (sorted == FSorted) return;
  // Sort runs while FSorted is still false, because Sort does nothing on a sorted list; the flag
  // is set only once the entries are in order.
  if (sorted) Sort();
  FSorted = sorted;
}

void TOpenStringList::SetCaseInsensitive(bool caseInsensitive) {
  if (caseInsensitive == FCaseInsensitive) return;
  FCaseInsensitive = caseInsensitive;
  // An order built under the old rule may be wrong under the new one, so the flag is dropped for
  // the duration of the re-sort.
  if (FSorted) {
    FSorted = false;
    Sort();
    FSorted = true;
  }
}

void TOpenStringList::Sort() {
  // Entries are compared by index through CompareStrings, which a derived class may override.
  Sort([](const TOpenStringList& list, int i, int j) {
    return list.CompareStrings(list.Items[static_cast<std::size_t>(i)].Text,
                               list.Items[static_cast<std::size_t>(j)].Text);
  });
}

void TOpenStringList::Sort(const TStringListSortCompare& compare) {
  // Sorted lists are left untouched, so a custom comparison passed for a sorted list has no
  // effect; zero or one entry needs no work.
  if (FSorted || Count() < 2) return;
  QuickSort(0, Count() - 1, compare);
}

void TOpenStringList::QuickSort(int l, int r, const TStringListSortCompare& compare) {
  // The scans are also bounded by the range, so a comparison that is not a
  // consistent order cannot run them off the list.
  do {
    // Example on [c, a, b]: p is 1 (a), i stops at 0 and j walks from 2 to 1. The swap gives [a,
    // c, b] and moves p to 0. The left part is done, and the loop reruns on positions 1 to 2,
    // whose swap yields [a, b, c].
    int i = l;
    int j = r;
    // p is the pivot's index. The pivot is compared by position rather than copied, so whenever a
    // swap moves it, p follows it to its new place.
    int p = l + (r - l) / 2;
    do {
      while (i < r && compare(*this, i, p) < 0) ++i;
      while (j > l && compare(*this, j, p) > 0) --j;
      // Equal i and j still advance, so the scans cross and the pass ends. Items left of i are
      // then not greater than the pivot and items right of j are not less, by the comparison's
      // order.
      if (i <= j) {
        if (i != j) std::swap(Items[static_cast<std::size_t>(i)], Items[static_cast<std::size_t>(j)]);
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    // The two parts are independent: recurse into the smaller one and loop
    // on the other, which keeps the stack shallow and the result the same.
    if (j - l < r - i) {
      if (l < j) QuickSort(l, j, compare);
      l = i;
    } else {
      if (i < r) QuickSort(i, r, compare);
      r = j;
    }
  } while (l < r);
}

// ---------------------------------------------------------------- subclasses

int TStringObjectList::AddObject(std::string_view text, std::unique_ptr<TObject> object) {
  // The previous object returned by SwapOwned is dropped and destroyed. If Add throws on a
  // duplicate, the new object dies with the argument.
  int index = Add(text);
  SwapOwned(index, std::move(object));
  return index;
}

void TStringObjectList::PutObject(int index, std::unique_ptr<TObject> object) {
  SwapOwned(index, std::move(object));
}

std::unique_ptr<TObject> TStringObjectList::ReplaceObject(int index, std::unique_ptr<TObject> object) {
  return SwapOwned(index, std::move(object));
}

std::unique_ptr<TObject> TStringObjectList::ExtractObject(int index) {
  // Afterwards both Object and Owned are null; a slot that held only a plain pointer yields null
  // and loses that pointer.
  return SwapOwned(index, nullptr);
}

int TStringIntegerList::AddValue(std::string_view text, std::int32_t value) {
  int index = Add(text);
  // A duplicate rejected under Error throws inside Add, before any value is stored.
  Item(index).Value = value;
  return index;
}

std::int32_t TStringIntegerList::Values(int index) const { return Item(index).Value; }

void TStringIntegerList::PutValue(int index, std::int32_t value) { Item(index).Value = value; }

namespace {

class TDataBlock : public TObject {
 public:
  // The bytes are copied, so the caller's buffer may go away afterwards.
  explicit TDataBlock(std::span<const std::byte> data) : Bytes(data.begin(), data.end()) {}
  std::vector<std::byte> Bytes;
};

}  // namespace

int TStringDataList::AddData(std::string_view text, std::span<const std::byte> data) {
  int index = Add(text);
  PutData(index, data);
  return index;
}

void TStringDataList::PutData(int index, std::span<const std::byte> data) {
  // The previous block, if any, is destroyed when SwapOwned's result is dropped.
  SwapOwned(index, std::make_unique<TDataBlock>(data));
}

std::span<std::byte> TStringDataList::GetData(int index) const {
  // A slot without a TDataBlock, whether empty or holding a plain pointer stored through the base
  // class, gives an empty span.
  auto* block = dynamic_cast<TDataBlock*>(GetObject(index));
  if (!block) return {};
  // The span points into the block the list owns and stays usable only until that entry's block is
  // replaced, the entry is deleted or the list is cleared.
  return block->Bytes;
}
