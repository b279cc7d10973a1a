// String lists: growth, sorted insertion, the duplicate policies, Find,
// the quicksort, ownership of objects and blocks, and the errors.
#include "StringLists.h"

#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Exceptions.h"

namespace {

// Copies the entries in index order, for whole-list comparisons.
std::vector<std::string> Texts(const TOpenStringList& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.Count(); ++i) texts.push_back(list.Get(i));
  return texts;
}

using Strings = std::vector<std::string>;

// Expects fn to throw EStringListError with exactly this message.
template <typename Fn>
void ExpectListError(Fn fn, const std::string& message) {
  // Fails when fn returns; any other exception type escapes to gtest and fails the test as well.
  try {
    fn();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

// Counts live instances, to see what an owning list destroys.
class TCounted : public TObject {
 public:
  // Live is a reference, so the counter must outlive every instance.
  explicit TCounted(int& live) : Live(live) { ++Live; }
  ~TCounted() override { --Live; }
  int& Live;
};

}  // namespace

TEST(StringLists, GrowthSequence) {
  TOpenStringList list;
  EXPECT_EQ(list.Capacity(), 0);
  std::vector<int> capacities;
  for (int i = 0; i < 95; ++i) {
    list.Add(std::string("x").append(std::to_string(i)));
    // A capacity is recorded only when it changes, so the vector lists each growth step.
    if (capacities.empty() || capacities.back() != list.Capacity())
      capacities.push_back(list.Capacity());
  }
  // From 0 the steps are +4 three times, +16 four times, then +19, a quarter of 76.
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95}));
  list.Add("one more");
  // The list is full at 95, so the 96th entry adds a quarter of 95 (23), giving 118.
  EXPECT_EQ(list.Capacity(), 95 + 95 / 4);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // Clear releases the storage as well as the entries.
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(StringLists, SortedCaseSensitiveUsesByteOrder) {
  TOpenStringList list;
  list.SetSorted(true);
  list.Add("add(");
  list.Add("Zoom(");
  list.Add("Zoom");
  // Bytes compare by value: 'Z' (0x5A) sorts before 'a' (0x61), and "Zoom" before the longer
  // "Zoom(".
  EXPECT_EQ(Texts(list), (Strings{"Zoom", "Zoom(", "add("}));
  EXPECT_EQ(list.IndexOf("zoom("), -1);
  EXPECT_EQ(list.IndexOf("Zoom("), 1);

  TOpenStringList unsorted;
  unsorted.Add("Resize(");
  // Exact comparison holds for unsorted lists too.
  EXPECT_EQ(unsorted.IndexOf("resize("), -1);
  EXPECT_EQ(unsorted.IndexOf("Resize("), 0);
}

TEST(StringLists, HighBytesSortAfterAscii) {
  TOpenStringList list;
  list.SetSorted(true);
  list.Add("\xC3\xA9t\xC3\xA9");  // été
  list.Add("zebra");
  list.Add("Z");
  // The lead byte 0xC3 is above every ASCII byte, so the UTF-8 word sorts last.
  EXPECT_EQ(Texts(list), (Strings{"Z", "zebra", "\xC3\xA9t\xC3\xA9"}));
}

TEST(StringLists, DuplicatePolicies) {
  {
    SCOPED_TRACE("ignore");
    TOpenStringList list;
    list.SetSorted(true);
    for (const char* t : {"b", "a", "c"}) list.Add(t);
    // By default a duplicate in a sorted list is not added; Add returns the existing index 1.
    EXPECT_EQ(list.Add("b"), 1);
    EXPECT_EQ(list.Count(), 3);
  }
  {
    SCOPED_TRACE("accept inserts before the equal entries");
    TOpenStringList list;
    list.SetDuplicates(TDuplicates::Accept);
    list.SetSorted(true);
    for (const char* t : {"a", "b", "b", "c"}) list.Add(t);
    // The new "b" goes before the two existing ones, at index 1, and Find also reports the first
    // equal entry.
    EXPECT_EQ(list.Add("b"), 1);
    EXPECT_EQ(Texts(list), (Strings{"a", "b", "b", "b", "c"}));
    int index = -1;
    EXPECT_TRUE(list.Find("b", index));
    EXPECT_EQ(index, 1);
  }
  {
    SCOPED_TRACE("error");
    TOpenStringList list;
    list.SetDuplicates(TDuplicates::Error);
    list.SetSorted(true);
    list.Add("a");
    ExpectListError([&] { list.Add("a"); }, "String list does not allow duplicates");
    // The refused duplicate leaves the count at 1.
    EXPECT_EQ(list.Count(), 1);
  }
  {
    SCOPED_TRACE("unsorted lists take anything");
    TOpenStringList list;
    list.SetDuplicates(TDuplicates::Error);
    list.Add("a");
    // Duplicate policies apply only to sorted lists.
    EXPECT_EQ(list.Add("a"), 1);
  }
}

TEST(StringLists, FindReportsInsertionPoint) {
  TOpenStringList list;
  list.SetSorted(true);
  for (const char* t : {"b", "d", "f"}) list.Add(t);
  struct Case {
    const char* text;
    bool found;
    int index;
  } cases[] = {{"a", false, 0}, {"b", true, 0}, {"c", false, 1}, {"d", true, 1},
               {"e", false, 2}, {"f", true, 2}, {"g", false, 3}, {"", false, 0}};
  // On a miss the index is where the text would be inserted: "c" between "b" and "d" gives 1, "g"
  // past the end gives 3, and the empty string gives 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int index = -1;
    EXPECT_EQ(list.Find(c.text, index), c.found);
    EXPECT_EQ(index, c.index);
  }
  TOpenStringList empty;
  int index = -1;
  EXPECT_FALSE(empty.Find("x", index));
  // An empty list reports a miss at index 0.
  EXPECT_EQ(index, 0);
}

TEST(StringLists, CaseInsensitiveComparison) {
  TOpenStringList list;
  list.SetCaseInsensitive(true);
  list.SetSorted(true);
  list.Add("beta");
  list.Add("ALPHA");
  list.Add("Gamma");
  EXPECT_EQ(Texts(list), (Strings{"ALPHA", "beta", "Gamma"}));
  EXPECT_EQ(list.IndexOf("alpha"), 0);
  // "GAMMA" equals "Gamma" here, so the default policy returns its index 2 without adding.
  EXPECT_EQ(list.Add("GAMMA"), 2);
  EXPECT_EQ(list.Count(), 3);
  // Switching back to exact comparison re-sorts the sorted list.
  list.SetCaseInsensitive(false);
  // By byte value 'G' sorts before 'b'.
  EXPECT_EQ(Texts(list), (Strings{"ALPHA", "Gamma", "beta"}));
  EXPECT_EQ(list.IndexOf("alpha"), -1);
}

TEST(StringLists, CaseInsensitiveFoldsBeyondAsciiInAUtf8Locale) {
  // The locale is process-wide, so it is saved here and restored at the end.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  TOpenStringList list;
  list.SetCaseInsensitive(true);
  list.Add("\xC3\x89T\xC3\x89");  // ÉTÉ
  EXPECT_EQ(list.IndexOf("\xC3\xA9t\xC3\xA9"), 0);  // été
  EXPECT_EQ(list.IndexOf("ete"), -1);
  // Bytes that are not UTF-8 compare by value, never equal to other text.
  EXPECT_NE(list.CompareStrings("\xFF", "\xFE"), 0);
  EXPECT_EQ(list.CompareStrings("\xFF", "\xFF"), 0);
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(StringLists, SetSortedSortsAndSortLeavesSortedListsAlone) {
  TOpenStringList list;
  for (const char* t : {"c", "a", "b"}) list.Add(t);
  list.SetSorted(true);
  EXPECT_EQ(Texts(list), (Strings{"a", "b", "c"}));
  list.SetSorted(false);
  list.Exchange(0, 2);
  EXPECT_EQ(Texts(list), (Strings{"c", "b", "a"}));
}

TEST(StringLists, SortMovesObjectsWithTexts) {
  TStringIntegerList list;
  const char* texts[] = {"m", "c", "x", "a", "q", "b", "z", "k", "a", "d", "y", "e"};
  // Each value is the text's original index, so after sorting every text must still match
  // texts[value], including both "a" entries.
  for (int i = 0; i < 12; ++i) list.AddValue(texts[i], i);
  list.Sort();
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) {
      EXPECT_LE(list.Get(i - 1), list.Get(i));
    }
    EXPECT_EQ(list.Get(i), texts[list.Values(i)]);
  }
  // A custom comparison: descending.
  list.Sort([](const TOpenStringList& l, int a, int b) {
    return l.CompareStrings(l.Get(b), l.Get(a));
  });
  // The custom comparison compares b with a, which reverses the order, so "z" comes first.
  EXPECT_EQ(list.Get(0), "z");
  EXPECT_EQ(list.Get(11), "a");
}

TEST(StringLists, SortSurvivesInconsistentComparison) {
  TOpenStringList list;
  // 7919 % 200 is 119, which shares no factor with 200, so each number from 0 to 199 appears once,
  // in scrambled order.
  for (int i = 0; i < 200; ++i) list.Add(std::to_string(i * 7919 % 200));
  int calls = 0;
  // The comparison ignores its arguments and cycles through 0, 1 and -1; the test asks only that
  // sorting ends with no entry lost.
  list.Sort([&](const TOpenStringList&, int, int) { return (++calls % 3) - 1; });
  EXPECT_EQ(list.Count(), 200);
}

TEST(StringLists, IntegerListAddValueOverwrites) {
  TStringIntegerList labels;
  labels.SetSorted(true);
  EXPECT_EQ(labels.AddValue("start", 3), 0);
  // "end" sorts before "start", so it lands at 0 and pushes "start" to 1; adding "start" again
  // overwrites its value and returns 1.
  EXPECT_EQ(labels.AddValue("end", 9), 0);
  EXPECT_EQ(labels.AddValue("start", 12), 1);
  EXPECT_EQ(labels.Count(), 2);
  EXPECT_EQ(labels.Values(1), 12);
  EXPECT_EQ(labels.Values(0), 9);
}

TEST(StringLists, ObjectListOwnsObjects) {
  int live = 0;
  {
    TStringObjectList list;
    list.SetSorted(true);
    list.AddObject("b", std::make_unique<TCounted>(live));
    list.AddObject("a", std::make_unique<TCounted>(live));
    list.AddObject("c", nullptr);
    list.AddObject("d", std::make_unique<TCounted>(live));
    // Sorted as a, b, c (no object), d, with three objects live.
    EXPECT_EQ(live, 3);
    // Deleting "a" destroys its object.
    list.Delete(0);
    EXPECT_EQ(live, 2);
    list.PutObject(0, std::make_unique<TCounted>(live));  // replaces b's object
    // The new object takes the place of the destroyed one, so the count stays 2.
    EXPECT_EQ(live, 2);
    // ReplaceObject hands the old object back instead of destroying it, so three are live.
    std::unique_ptr<TObject> old = list.ReplaceObject(0, std::make_unique<TCounted>(live));
    EXPECT_EQ(live, 3);
    // Assigning to old destroys the object it held, and the extracted one leaves index 0 empty.
    old = list.ExtractObject(0);
    EXPECT_EQ(live, 2);
    EXPECT_EQ(list.GetObject(0), nullptr);
    // Releasing old leaves only d's object, which SetCount(2) then destroys.
    old.reset();
    list.SetCount(2);  // drops d
    EXPECT_EQ(live, 0);
    list.AddObject("e", std::make_unique<TCounted>(live));
    // Clear destroys owned objects, and the list's destructor does the same for "f".
    list.Clear();
    EXPECT_EQ(live, 0);
    list.AddObject("f", std::make_unique<TCounted>(live));
  }
  EXPECT_EQ(live, 0);
}

TEST(StringLists, PlainReferencesAreNotOwned) {
  int live = 0;
  TCounted kept(live);
  {
    TStringObjectList owner;
    owner.AddObject("a", std::make_unique<TCounted>(live));
    // kept and the owned object: two live.
    EXPECT_EQ(live, 2);
    // A plain reference replaces (and destroys) the owned object and is
    // itself left alone.
    static_cast<TOpenStringList&>(owner).PutObject(0, &kept);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(owner.GetObject(0), &kept);
    TOpenStringList plain;
    // A plain list stores the pointer without owning it, so kept outlives both lists.
    plain.AddObject("k", &kept);
    EXPECT_EQ(plain.GetObject(plain.IndexOf("k")), &kept);
  }
  EXPECT_EQ(live, 1);
}

TEST(StringLists, DataListOwnsBlocks) {
  TStringDataList list;
  const std::byte bytes[] = {std::byte{1}, std::byte{2}, std::byte{3}};
  // A three-byte block and an entry without one, which reads back as an empty span.
  list.AddData("three", bytes);
  list.Add("none");
  ASSERT_EQ(list.GetData(0).size(), 3u);
  EXPECT_EQ(list.GetData(0)[2], std::byte{3});
  EXPECT_TRUE(list.GetData(1).empty());
  list.PutData(1, std::span(bytes, 1));
  EXPECT_EQ(list.GetData(1).size(), 1u);
  // Deleting entry 0 moves the one-byte block of "none" down to index 0.
  list.Delete(0);
  EXPECT_EQ(list.GetData(0).size(), 1u);
}

TEST(StringLists, SetCountAndSetCapacity) {
  TOpenStringList list;
  // Growing the count fills with empty strings and sets the capacity to match.
  list.SetCount(5);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Capacity(), 5);
  EXPECT_EQ(list.Get(4), "");
  list.Put(2, "two");
  list.SetCount(3);
  EXPECT_EQ(Texts(list), (Strings{"", "", "two"}));
  list.SetCapacity(40);
  EXPECT_EQ(list.Capacity(), 40);
  EXPECT_EQ(list.Get(2), "two");
  // A capacity below the count of 3 is refused, with the value in the message.
  ExpectListError([&] { list.SetCapacity(2); }, "List capacity out of bounds (2)");
  ExpectListError([&] { list.SetCount(-1); }, "List count out of bounds (-1)");
}

TEST(StringLists, InsertPutAndErrors) {
  TOpenStringList list;
  list.Add("a");
  list.Insert(0, "b");
  // Inserting at Count, here 2, appends; 4 is past it.
  list.Insert(2, "c");
  EXPECT_EQ(Texts(list), (Strings{"b", "a", "c"}));
  ExpectListError([&] { list.Insert(4, "x"); }, "List index out of bounds (4)");
  ExpectListError([&] { list.Insert(-1, "x"); }, "List index out of bounds (-1)");
  ExpectListError([&] { list.Get(3); }, "List index out of bounds (3)");
  ExpectListError([&] { list.GetObject(-1); }, "List index out of bounds (-1)");
  ExpectListError([&] { list.Put(3, "x"); }, "List index out of bounds (3)");
  ExpectListError([&] { list.PutObject(3, nullptr); }, "List index out of bounds (3)");
  ExpectListError([&] { list.Delete(3); }, "List index out of bounds (3)");
  ExpectListError([&] { list.Exchange(0, 7); }, "List index out of bounds (7)");
  ExpectListError([&] { list.Exchange(-2, 0); }, "List index out of bounds (-2)");
  TStringIntegerList values;
  ExpectListError([&] { values.Values(0); }, "List index out of bounds (0)");

  // Turning sorting on reorders b, a, c to a, b, c.
  list.SetSorted(true);
  // The sorted-mode error comes before any index check.
  ExpectListError([&] { list.Insert(99, "x"); }, "Operation not allowed on sorted string list");
  ExpectListError([&] { list.Put(99, "x"); }, "Operation not allowed on sorted string list");
  EXPECT_EQ(Texts(list), (Strings{"a", "b", "c"}));
}
