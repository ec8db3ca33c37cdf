// Facts about the model's containers: owning and integer lists, the growing memory stream, similarity
// scores and the number <-> 8-bit text conversions.
#include "document/base/ZVClasses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace qzr;

namespace {

// An object that counts its destructions, to see what an owning list frees.
struct TCounted {
  // Without a vector the object dies unrecorded, for tests that only need values in a list.
  explicit TCounted(int v, std::vector<int>* freed = nullptr) : Value(v), Freed(freed) {}
  ~TCounted() {
    if (Freed) Freed->push_back(Value);
  }
  int Value;
  // Borrowed, and written to by the destructor, so the vector must outlive the object.
  std::vector<int>* Freed;
};

std::string ListError(int index) { return "List index out of bounds (" + std::to_string(index) + ")"; }

} // namespace

TEST(ZVList, FreesItsObjectsInIndexOrderAndHandsBackOnRequest) {
  // Declared outside the block so that it survives the list and the handed-back pointers, whose
  // destructors append to it.
  std::vector<int> freed;
  {
    TZVList<TCounted> list;
    for (int i = 0; i < 5; ++i) list.Add(new TCounted(i, &freed));
    // The list goes from 0,1,2,3,4 to 0,2,3,4 here, and to 2,3,4 once DeleteNoFree takes the first
    // entry. Put then swaps 2 for 9, which is why Clear reports 9, 3, 4.
    list.DeleteAndFree(1);
    EXPECT_EQ(freed, std::vector<int>({1}));
    std::unique_ptr<TCounted> kept = list.DeleteNoFree(0);
    EXPECT_EQ(kept->Value, 0);
    EXPECT_EQ(list.Count(), 3);
    std::unique_ptr<TCounted> old = list.Put(0, std::make_unique<TCounted>(9, &freed));
    EXPECT_EQ(old->Value, 2); // Put does not free the old object; the caller gets it
    EXPECT_EQ(freed, std::vector<int>({1}));
    list.Clear();
    EXPECT_EQ(freed, std::vector<int>({1, 9, 3, 4}));
    EXPECT_EQ(list.Count(), 0);
  }
  // Locals die in reverse order of declaration: old (2) goes first, then kept (0), and last the
  // list, which is already empty and adds nothing.
  EXPECT_EQ(freed, std::vector<int>({1, 9, 3, 4, 2, 0})); // the handed-back objects died with their owners
}

TEST(ZVList, IndexErrorsChangeNothing) {
  TZVList<TCounted> list;
  list.Add(new TCounted(1));
  // With one entry only index 0 is valid, so 1 probes the first index past the end.
  for (int bad : {-1, 1, 100}) {
    try {
      list.Get(bad);
      FAIL();
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), ListError(bad).c_str());
    }
    EXPECT_THROW(list.DeleteAndFree(bad), EListError);
    EXPECT_THROW(list.DeleteNoFree(bad), EListError);
  }
  // Even appending would use index 1, so 2 would leave a hole.
  EXPECT_THROW(list.Insert(2, std::make_unique<TCounted>(2)), EListError);
  EXPECT_EQ(list.Count(), 1);
}

TEST(ZVList, FindSortedIsABinarySearch) {
  TZVList<TCounted> list;
  int calls = 0;
  // The sign tells how the entry stands to the key: negative means the entry is too small and the
  // search goes on to its right. The entries must therefore be in ascending order.
  auto cmp = [&calls](const TCounted* entry, int key) {
    ++calls;
    return entry->Value < key ? -1 : entry->Value > key ? 1 : 0;
  };
  EXPECT_EQ(list.FindSorted(5, cmp), -1);
  EXPECT_EQ(calls, 0); // an empty list asks nothing
  for (int v : {1, 3, 5, 7, 9, 11, 13}) list.Add(new TCounted(v));
  struct {
    int Key, Index;
  } cases[] = {{1, 0}, {7, 3}, {13, 6}, {0, -1}, {8, -1}, {14, -1}};
  for (auto c : cases) {
    // Reset for each key, so that the limit of 3 applies to a single search. Key 8, for instance,
    // is compared with 7, 11 and 9 before the answer is -1.
    calls = 0;
    EXPECT_EQ(list.FindSorted(c.Key, cmp), c.Index) << c.Key;
    EXPECT_LE(calls, 3); // log2(7) rounded up
  }
}

TEST(ZVIntegerList, Operations) {
  // Here the count comes first and the value second, the reverse of InitFilled below. A negative
  // count gives an empty list.
  TZVIntegerList filled = TZVIntegerList::CreateFilled(3, 7);
  EXPECT_EQ(filled.Values(), std::vector<int32_t>({7, 7, 7}));
  EXPECT_EQ(TZVIntegerList::CreateFilled(-2, 7).Count(), 0);
  EXPECT_TRUE(TZVIntegerList().AllEqualTo(42)); // empty: vacuously true
  EXPECT_TRUE(filled.AllEqualTo(7));

  TZVIntegerList l;
  l.Add(5);
  l.Add(3);
  l.Add(5);
  EXPECT_EQ(l.AddUnique(5), 0); // first of the two, nothing added
  EXPECT_EQ(l.Count(), 3);
  // A value not yet present is appended and its new index returned: 5,3,5 becomes 5,3,5,-4, so the
  // answer is 3.
  EXPECT_EQ(l.AddUnique(-4), 3);
  l.Insert(0, 9);
  l.SortAscending();
  EXPECT_EQ(l.Values(), std::vector<int32_t>({-4, 3, 5, 5, 9}));
  l.Put(1, 100);
  EXPECT_EQ(l.Get(1), 100);
  l.InitFilled(2, 4); // value first, count second
  EXPECT_EQ(l.Values(), std::vector<int32_t>({2, 2, 2, 2}));
  l.FillWith(0);
  EXPECT_EQ(l.Values(), std::vector<int32_t>({0, 0, 0, 0}));

  TZVIntegerList copy = TZVIntegerList::CreateCopy(filled);
  EXPECT_EQ(copy.Values(), filled.Values());
  // Assigning a list to itself must keep its entries; clearing the target before copying would
  // lose them.
  copy.AssignList(copy);
  EXPECT_EQ(copy.Count(), 3);

  // The list holds four entries by now, so 4 is the first index past the end.
  for (int bad : {-1, 4}) {
    try {
      l.Get(bad);
      FAIL();
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), ListError(bad).c_str());
    }
    EXPECT_THROW(l.Put(bad, 1), EListError);
  }
  EXPECT_EQ(l.Values(), std::vector<int32_t>({0, 0, 0, 0}));
}

TEST(ZVColorList, AddUniqueColorIgnoresNone) {
  TZVColorList c;
  c.AddUniqueColor(clNone);
  EXPECT_EQ(c.Count(), 0);
  c.AddUniqueColor(0xFF);
  c.AddUniqueColor(0xFF);
  // Black is 0 and counts as a real colour; only clNone is skipped.
  c.AddUniqueColor(0);
  EXPECT_EQ(c.Values(), std::vector<int32_t>({0xFF, 0}));
  EXPECT_EQ(c.IndexOf(0), 1);
}

TEST(ZVMemoryStream, GrowsInSteps256KAndTrimsOnSetSizeToSize) {
  TZVMemoryStream s;
  EXPECT_EQ(s.Capacity(), 0);
  uint8_t b = 0xAB;
  EXPECT_EQ(s.Write(&b, 1), 1);
  EXPECT_EQ(s.GetSize(), 1);
  // One byte already takes a whole step of 262144. The next write brings the size to 262145, one
  // byte over, and the capacity to two steps.
  EXPECT_EQ(s.Capacity(), 262144);
  std::vector<uint8_t> big(262144, 1);
  s.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(s.GetSize(), 262145);
  EXPECT_EQ(s.Capacity(), 524288);

  TZVMemoryStream t;
  t.WriteBuffer("0123456789", 10);
  // The size is already 10, yet the call still has an effect: it cuts the capacity from a whole
  // step to exactly 10.
  t.SetSize(10);
  EXPECT_EQ(t.Capacity(), 10);
  EXPECT_EQ(t.ToRawString(), "0123456789");
  t.SetSize(0);
  EXPECT_EQ(t.Capacity(), 0);
  EXPECT_EQ(t.Memory(), nullptr);
  EXPECT_EQ(t.Position(), 0);
}

TEST(ZVMemoryStream, GrowthAtLeastDoublesAndAGrowingSetSizeReadsZero) {
  TZVMemoryStream s;
  // An explicit size is allocated exactly, which leaves no spare room, so the next byte written
  // forces growth.
  s.SetSize(524288);
  EXPECT_EQ(s.Capacity(), 524288);
  uint8_t b = 1;
  s.Seek(0, soEnd);
  s.WriteBuffer(&b, 1);
  // One more step of 262144 would give 786432; doubling gives 1048576, and the larger one wins.
  EXPECT_EQ(s.Capacity(), 1048576); // not 786432
  s.Seek(0, soBeginning);
  // Fills the buffer with ones so that stale bytes would show up when the size is cut to 10 and
  // raised to 20.
  std::vector<uint8_t> ones(1000, 1);
  s.WriteBuffer(ones.data(), 1000);
  s.SetSize(10);
  s.SetSize(20); // the cut bytes come back as zeros
  EXPECT_EQ(s.ToBytes(), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ZVMemoryStream, PositionsAreNotClampedAndGapsAreZero) {
  TZVMemoryStream s;
  // Seek accepts a negative position and reports it back, but reading and writing there move
  // nothing and leave the size at 0.
  EXPECT_EQ(s.Seek(-5, soBeginning), -5);
  char buf[4] = {};
  EXPECT_EQ(s.Read(buf, 4), 0);
  EXPECT_EQ(s.Write("x", 1), 0);
  EXPECT_EQ(s.GetSize(), 0);

  s.Seek(0, soBeginning);
  s.WriteBuffer("abcdef", 6);
  s.SetSize(2);     // cut
  s.Seek(5, soBeginning);
  s.WriteBuffer("Z", 1); // gap 2..4 must read as zeros, not the old "cde"
  EXPECT_EQ(s.ToRawString(), std::string("ab\0\0\0Z", 6));
  // The size is 6 after the write at 5, so one back from the end is 5, and two further on is 7,
  // beyond the end but still accepted.
  EXPECT_EQ(s.Seek(-1, soEnd), 5);
  EXPECT_EQ(s.Seek(2, soCurrent), 7);
  EXPECT_EQ(s.Read(buf, 1), 0); // past the end
  // The position has to fit in 32 bits. The low 32 bits of 1 << 40 are zero, so cutting the value
  // down would silently land on 0; instead it throws and the position stays at 7.
  EXPECT_THROW(s.Seek(int64_t(1) << 40, soBeginning), EIntOverflow);
  EXPECT_EQ(s.Position(), 7);
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  // Cut to 32 bits, 1 << 33 would also be 0 and would empty the stream; the size check at the end
  // shows that nothing was lost.
  EXPECT_THROW(s.SetSize(int64_t(1) << 33), EStreamError);
  EXPECT_EQ(s.GetSize(), 6);
}

TEST(ZVMemoryStream, ReadSaveAndWriteAtTheInt32Limit) {
  TZVMemoryStream s;
  s.WriteBuffer("hello", 5);
  s.SetPosition(1);
  char buf[8] = {};
  // Only 4 of the 5 bytes lie after position 1, so the read is short; the zeroed buffer supplies
  // the terminator for the string comparison.
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_STREQ(buf, "ello");
  TMemoryStream target;
  // The position is at the end after the read, yet all 5 bytes are saved: saving does not start
  // from the current position.
  s.SaveToStream(target);
  EXPECT_EQ(target.GetSize(), 5);
  // A write whose end would pass 2 GB moves nothing instead of wrapping.
  s.Seek(0x7FFFFFFF, soBeginning);
  EXPECT_EQ(s.Write("ab", 2), 0);
  EXPECT_EQ(s.GetSize(), 5);
}

// The results fit W - W * |A - B| / |A|, with 1 as divisor when A is 0. For 4, 3 and weight 10
// that is 10 - 2.5 = 7.5, rounded to 8. The last row needs a difference wider than 32 bits: it is
// almost twice |A|, which gives -10.
TEST(Similarity, IntSimilarity) {
  struct {
    int32_t A, B, W, Expected;
  } cases[] = {{0, 0, 10, 10},  {0, 2, 10, -10}, {0, 1, 10, 0},    {10, 5, 10, 5},  {-10, -5, 10, 5},
               {4, 5, 2, 2},    {4, 3, 10, 8},   {8, 9, 4, 4},     {8, 7, 4, 4}, // 3.5 rounds to 4 (even)
               {8, 11, 4, 2},   // 2.5 rounds to 2 (even)
               {0, INT32_MIN, 10, INT32_MIN}, // clamped, never wrapped round
               {INT32_MIN, INT32_MAX, 10, -10}};
  for (auto c : cases) EXPECT_EQ(IntSimilarity(c.A, c.B, c.W), c.Expected) << c.A << " " << c.B << " " << c.W;
}

// Two clNone score 3 * W + Bonus = 37, and one clNone against a colour scores 0. Otherwise each
// channel costs W * difference / 255: white against black loses 3 * 10 = 30, and 0x40 against 0 at
// weight 255 loses 64. The bonus is added for equal colours and also for the dark pair with 0x40,
// but not from 0x41 on.
TEST(Similarity, ColorSimilarity) {
  struct {
    TColor C1, C2;
    int32_t W, Bonus, Expected;
  } cases[] = {
      {clNone, clNone, 10, 7, 37},     {clNone, clBlack, 10, 7, 0},     {clBlack, clNone, 10, 7, 0},
      {clWhite, clWhite, 10, 7, 7},    {clWhite, clBlack, 10, 7, -30},  {0x000040, 0x000000, 255, 5, -64 + 5},
      {0x000041, 0x000000, 255, 5, -65}, // one bright channel against none: no bonus
      {static_cast<TColor>(0xFF000005), clWhite, 10, 7, 7}, // system colour 5 (window) is white
  };
  for (auto c : cases) EXPECT_EQ(ColorSimilarity(c.C1, c.C2, c.W, c.Bonus), c.Expected) << std::hex << c.C1 << " " << c.C2;
}

TEST(AnsiConversions, NumbersAndText) {
  EXPECT_EQ(AnsiIntToStr(-123), "-123");
  EXPECT_EQ(AnsiIntToHex(255, 4), "00FF");
  // The digit count is a minimum, not a limit: -1 shows all eight digits of its 32-bit pattern.
  EXPECT_EQ(AnsiIntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(AnsiIntToHex(0x1ABCDEF, 1), "1ABCDEF");
  struct {
    const char* Text;
    int32_t Value;
  } ints[] = {{"0", 0}, {"-17", -17}, {" 42", 42}, {"+5", 5}, {"$FF", 255}, {"0x10", 16}, {"2147483647", INT32_MAX},
              {"-2147483648", INT32_MIN}};
  for (auto c : ints) EXPECT_EQ(AnsiStrToInt(c.Text), c.Value) << c.Text;
  // A leading blank is accepted above, but a trailing one is not, and 2147483648 is refused
  // instead of wrapping to a negative number.
  for (const char* bad : {"", "12a", "2147483648", "--1", " ", "1 "}) {
    try {
      AnsiStrToInt(bad);
      FAIL() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid integer value");
    }
    EXPECT_EQ(AnsiStrToIntDef(bad, -9), -9);
  }
}

TEST(AnsiConversions, FloatsFollowTheDecimalSeparator) {
  EXPECT_EQ(AnsiFloatToStr(0.5), "0.5");
  EXPECT_EQ(AnsiFloatToStr(1e20), "1E20");
  // Unlike the integer reader, this one accepts blanks on both sides.
  EXPECT_DOUBLE_EQ(AnsiStrToFloat(" 2.25 "), 2.25);
  EXPECT_DOUBLE_EQ(AnsiStrToFloat("-1.5e3"), -1500);
  // The separator is shared state that both directions use, so it has to be put back to a point
  // before the checks and tests that follow.
  SetDecimalSeparator(',');
  EXPECT_EQ(AnsiFloatToStr(0.5), "0,5");
  EXPECT_DOUBLE_EQ(AnsiStrToFloat("0,5"), 0.5);
  try {
    AnsiStrToFloat("0.5");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.5' is not a valid floating point value");
  }
  SetDecimalSeparator('.');
  for (const char* bad : {"", "abc", "1e", ".", "1.2.3"}) EXPECT_THROW(AnsiStrToFloat(bad), EConvertError) << bad;
}

// Positions count from 1 and 0 means not found: "=" is the sixth character of "width=5". Of
// several matches the first one counts, so "bc" in "abcbc" gives 2.
TEST(AnsiConversions, AnsiSubPos) {
  struct {
    std::string Sub, Text;
    int Expected;
  } cases[] = {{"=", "width=5", 6},
               {"", "abc", 0},
               {"x", "abc", 0},
               {"bc", "abcbc", 2},
               {"c", std::string("ab\0c", 4), 0}, // text after a zero is not searched
               {std::string(1, '\0'), "abc", 0},  // a match at the terminating zero counts as none
               {"abcd", "abc", 0}};
  for (auto& c : cases) EXPECT_EQ(AnsiSubPos(c.Sub, c.Text), c.Expected) << c.Sub << " in " << c.Text;
}
