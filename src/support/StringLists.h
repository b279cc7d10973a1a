// Ordered lists of (text, object) pairs with an unsorted mode (append order,
// linear search) and a sorted mode (binary search, sorted insertion): the
// base of the symbol table, the command index and the label table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Object.h"

// What Add does with a text that is already present in sorted mode.
enum class TDuplicates : int { Ignore = 0, Accept = 1, Error = 2 };

class TOpenStringList;

// A comparison of two entries by index for Sort: < 0, 0 or > 0.
using TStringListSortCompare =
    std::function<int(const TOpenStringList& list, int index1, int index2)>;

class TOpenStringList {
 public:
  TOpenStringList() = default;
  TOpenStringList(const TOpenStringList&) = delete;
  TOpenStringList& operator=(const TOpenStringList&) = delete;
  virtual ~TOpenStringList() = default;

  int Count() const { return static_cast<int>(Items.size()); }
  int Capacity() const { return FCapacity; }
  bool Sorted() const { return FSorted; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  TDuplicates Duplicates() const { return FDuplicates; }

  // Sorting an unsorted list first sorts it with the list's comparison.
  void SetSorted(bool sorted);
  // A sorted list is sorted again under the new rule.
  void SetCaseInsensitive(bool caseInsensitive);
  void SetDuplicates(TDuplicates duplicates) { FDuplicates = duplicates; }

  // Adds the text (sorted mode: at its sorted place, by the duplicate
  // policy) and returns its index.
  int Add(std::string_view text);
  // Add, then a non-owning object reference in the entry's slot.
  int AddObject(std::string_view text, TObject* object);
  void Insert(int index, std::string_view text);
  void Put(int index, std::string_view text);
  // Stores a non-owning reference; an object the list owned there is destroyed.
  void PutObject(int index, TObject* object);
  void Delete(int index);
  void Exchange(int index1, int index2);
  void Clear();

  const std::string& Get(int index) const;
  TObject* GetObject(int index) const;

  // Index of the text or -1 (sorted: binary search; unsorted: first match).
  int IndexOf(std::string_view text) const;
  // Binary search over the sorted entries; index is where the text is or
  // belongs.
  bool Find(std::string_view text, int& index) const;

  void SetCapacity(int capacity);
  void SetCount(int count);

  // Sorts an unsorted list in place (not stable); nothing in sorted mode.
  void Sort();
  void Sort(const TStringListSortCompare& compare);

  // Ordinal byte comparison, or the locale's case-insensitive one.
  virtual int CompareStrings(std::string_view a, std::string_view b) const;

 protected:
  struct TStringItem {
    std::string Text;
    TObject* Object = nullptr;        // what GetObject returns
    std::unique_ptr<TObject> Owned;   // set when the list owns Object
    std::int32_t Value = 0;           // the integer list's slot
  };

  void CheckIndex(int index) const;
  TStringItem& Item(int index);
  // Inline: the symbol table's binary search reads entries through it.
  const TStringItem& Item(int index) const {
    if (index < 0 || index >= Count()) CheckIndex(index);
    return Items[static_cast<std::size_t>(index)];
  }
  // Stores an owned object in the slot and returns the previous owned one.
  std::unique_ptr<TObject> SwapOwned(int index, std::unique_ptr<TObject> object);
  void InsertItem(int index, std::string_view text);

 private:
  void Grow();
  void QuickSort(int l, int r, const TStringListSortCompare& compare);

  std::vector<TStringItem> Items;
  int FCapacity = 0;
  bool FSorted = false;
  bool FCaseInsensitive = false;
  TDuplicates FDuplicates = TDuplicates::Ignore;
};

// Owns the entries' objects: deleting an entry, clearing the list, replacing
// an entry's object and destroying the list destroy them.
class TStringObjectList : public TOpenStringList {
 public:
  int AddObject(std::string_view text, std::unique_ptr<TObject> object);
  // Stores the object; the entry's previous object is destroyed.
  void PutObject(int index, std::unique_ptr<TObject> object);
  // Stores the object and hands the previous one back to the caller.
  std::unique_ptr<TObject> ReplaceObject(int index, std::unique_ptr<TObject> object);
  // Takes the object out of the entry (which keeps its text and no object).
  std::unique_ptr<TObject> ExtractObject(int index);
};

// Keeps a signed 32-bit integer with each entry (label name to line index).
class TStringIntegerList : public TOpenStringList {
 public:
  // Add, then the value into the entry Add returned (so a duplicate ignored
  // in sorted mode gets the new value).
  int AddValue(std::string_view text, std::int32_t value);
  std::int32_t Values(int index) const;
  void PutValue(int index, std::int32_t value);
};

// Owns a raw memory block per entry; deleting, clearing and destroying free
// them.
class TStringDataList : public TOpenStringList {
 public:
  // Add, then a copy of the bytes as the entry's block.
  int AddData(std::string_view text, std::span<const std::byte> data);
  // Replaces the entry's block by a copy of the bytes.
  void PutData(int index, std::span<const std::byte> data);
  // The entry's block (empty when it has none).
  std::span<std::byte> GetData(int index) const;
};
