// Containers of the document model: the owning object list, the lists of 32-bit integers and colours,
// the growing memory stream into which exporters build their parts, the similarity scores with which
// style matching picks the closest existing style, and the number <-> 8-bit text conversions that the
// line-based readers and writers (ZVF, RTF, HTML, DocX) share.
//
// Invariants:
//  1. A TZVList owns every non-nil entry from Add/Insert/Put until Clear, DeleteAndFree or destruction
//     frees it, or DeleteNoFree/Put hands it back to the caller.
//  2. Every index given to Get, Put, Delete... lies in 0..Count-1 (Insert: 0..Count) or the call raises
//     EListError "List index out of bounds (%d)" and changes nothing.
//  3. TZVMemoryStream: 0 <= Size <= Capacity <= INT32_MAX, Memory is nil exactly when Capacity is 0, and
//     every byte that a growing SetSize or a write past the end adds before its data reads as zero.
#pragma once

#include "document/graphics/ZVColor.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace qzr {

// The RGB value of a colour: system colours resolve through the fixed table of default system colours;
// every other value is returned as it is.
int32_t ColorToRGB(TColor color);

[[noreturn]] void RaiseListIndexError(int64_t index);

// ---------------------------------------------------------------------------------------------------
// The owning object list. Derived lists (table rows and cells, RTF reader tables, painter lists...)
// instantiate it with their element class.
template <class T>
class TZVList {
public:
  TZVList() = default;
  TZVList(const TZVList&) = delete;
  TZVList& operator=(const TZVList&) = delete;
  virtual ~TZVList() { Clear(); }

  int Count() const { return static_cast<int>(FItems.size()); }
  int Capacity() const { return static_cast<int>(FItems.capacity()); }
  void SetCapacity(int n) {
    if (n > 0) FItems.reserve(static_cast<size_t>(n));
  }

  int Add(std::unique_ptr<T> item) {
    FItems.push_back(std::move(item));
    return Count() - 1;
  }
  int Add(T* item) { return Add(std::unique_ptr<T>(item)); }
  void Insert(int index, std::unique_ptr<T> item) {
    if (index < 0 || index > Count()) RaiseListIndexError(index);
    FItems.push_back(std::move(item));
    std::rotate(FItems.begin() + index, FItems.end() - 1, FItems.end());
  }
  T* Get(int index) const {
    Check(index);
    return FItems[static_cast<size_t>(index)].get();
  }
  T* operator[](int index) const { return Get(index); }
  // Replaces the object of a slot and hands the old one back (the list no longer owns it).
  std::unique_ptr<T> Put(int index, std::unique_ptr<T> item) {
    Check(index);
    std::swap(FItems[static_cast<size_t>(index)], item);
    return item;
  }
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == item) return static_cast<int>(i);
    return -1;
  }
  T* First() const { return Get(0); }
  T* Last() const { return Get(Count() - 1); }

  // Frees every object from index 0 upwards, then empties the list.
  virtual void Clear() {
    for (auto& p : FItems) p.reset();
    FItems.clear();
  }
  void DeleteAndFree(int index) {
    Check(index);
    std::unique_ptr<T> item = std::move(FItems[static_cast<size_t>(index)]);
    item.reset();
    FItems.erase(FItems.begin() + index);
  }
  // Removes the entry and gives its object to the caller.
  std::unique_ptr<T> DeleteNoFree(int index) {
    Check(index);
    std::unique_ptr<T> item = std::move(FItems[static_cast<size_t>(index)]);
    FItems.erase(FItems.begin() + index);
    return item;
  }
  void Exchange(int a, int b) {
    Check(a);
    Check(b);
    std::swap(FItems[static_cast<size_t>(a)], FItems[static_cast<size_t>(b)]);
  }
  void Move(int from, int to) {
    Check(from);
    Check(to);
    std::unique_ptr<T> item = std::move(FItems[static_cast<size_t>(from)]);
    FItems.erase(FItems.begin() + from);
    FItems.push_back(std::move(item));
    std::rotate(FItems.begin() + to, FItems.end() - 1, FItems.end());
  }

  // Binary search over a list kept in the order of compare(entry, key) (negative: entry before key).
  // Answers an index whose entry compares equal, or -1; no insertion index.
  template <class K, class F>
  int FindSorted(const K& key, F compare) const {
    int low = 0;
    int high = Count() - 1;
    while (high >= low) {
      const int mid = low + (high - low) / 2;
      const int32_t r = compare(FItems[static_cast<size_t>(mid)].get(), key);
      if (r < 0)
        low = mid + 1;
      else if (r > 0)
        high = mid - 1;
      else
        return mid;
    }
    return -1;
  }

private:
  void Check(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
  }
  std::vector<std::unique_ptr<T>> FItems;
};

// ---------------------------------------------------------------------------------------------------
// A list of signed 32-bit integers (style numbers, widths, style maps, colour tables). Owns nothing.
class TZVIntegerList {
public:
  TZVIntegerList() = default;
  TZVIntegerList(const TZVIntegerList& source) { AssignList(source); }
  TZVIntegerList& operator=(const TZVIntegerList& source) {
    if (this != &source) AssignList(source);
    return *this;
  }
  virtual ~TZVIntegerList() = default;

  // Count copies of value (none for a count of 0 or less).
  static TZVIntegerList CreateFilled(int count, int32_t value);
  static TZVIntegerList CreateCopy(const TZVIntegerList& source) { return TZVIntegerList(source); }

  int Count() const { return static_cast<int>(FItems.size()); }
  int Capacity() const { return static_cast<int>(FItems.capacity()); }
  void SetCapacity(int n);
  void Clear() { FItems.clear(); }

  int Add(int32_t value);
  void Insert(int index, int32_t value);
  int32_t Get(int index) const;
  void Put(int index, int32_t value);
  int32_t operator[](int index) const { return Get(index); }
  void Delete(int index);
  int IndexOf(int32_t value) const;

  int AddUnique(int32_t value);
  void AssignList(const TZVIntegerList& source);
  void InitFilled(int32_t value, int count); // argument order reversed against CreateFilled, as callers use it
  void FillWith(int32_t value);
  void SortAscending();
  bool AllEqualTo(int32_t value) const;

  const std::vector<int32_t>& Values() const { return FItems; }

private:
  std::vector<int32_t> FItems;
};

// The RTF writer's colour table.
class TZVColorList : public TZVIntegerList {
public:
  void AddUniqueColor(TColor color);
};

// ---------------------------------------------------------------------------------------------------
// A memory stream with 32-bit positions whose block grows in steps of 256 KB, at least doubling. Unlike
// the platform's memory stream, setting the size to the current size trims the block to the content, and
// SetSize(0) frees it.
class TZVMemoryStream : public TStream {
public:
  static constexpr int32_t GrowthStep = 0x40000; // 256 KB

  TZVMemoryStream() = default;
  ~TZVMemoryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Positions are not clamped: a seek before the start or past the end is kept, and the next Read or
  // Write decides. A position outside the 32-bit range raises EIntOverflow.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;

  void Clear();
  void SaveToStream(TStream& target);
  void LoadFromStream(TStream& source);
  void LoadFromBytes(const void* data, int64_t count);

  uint8_t* Memory() { return FMemory; }
  const uint8_t* Memory() const { return FMemory; }
  int32_t Capacity() const { return FCapacity; }
  int32_t Size() const { return FSize; }
  int32_t Position() const { return FPosition; }
  std::vector<uint8_t> ToBytes() const;
  std::string ToRawString() const;

protected:
  // Answers the block for the new capacity (which it may round up; rounded value returned through
  // newCapacity). Raises EStreamError and keeps the old block when the heap refuses.
  virtual uint8_t* Realloc(int32_t& newCapacity);
  void SetCapacity(int32_t newCapacity);
  void SetPointer(uint8_t* memory, int32_t size);

private:
  int32_t FCapacity = 0; // bytes allocated
  uint8_t* FMemory = nullptr;
  int32_t FSize = 0;     // bytes of content
  int32_t FPosition = 0; // may lie outside 0..FSize after a seek
};

// ---------------------------------------------------------------------------------------------------
// Similarity scores: higher means more alike.
int32_t IntSimilarity(int32_t a, int32_t b, int32_t weight);
int32_t ColorSimilarity(TColor color1, TColor color2, int32_t weight, int32_t bonus);

// ---------------------------------------------------------------------------------------------------
// Numbers and 8-bit text. The float forms use the process's decimal separator (DecimalSeparator()).
char DecimalSeparator();
void SetDecimalSeparator(char separator);

AnsiString AnsiFloatToStr(double value);
double AnsiStrToFloat(const AnsiString& text);       // EConvertError "'%s' is not a valid floating point value"
AnsiString AnsiIntToHex(int64_t value, int digits); // negative 32-bit values print as their 8 hex digits
AnsiString AnsiIntToStr(int64_t value);
int32_t AnsiStrToInt(const AnsiString& text);       // EConvertError "'%s' is not a valid integer value"
int32_t AnsiStrToIntDef(const AnsiString& text, int32_t defaultValue);
// 1-based position of subText in text (searched up to text's first zero byte); 0 when absent or empty.
int AnsiSubPos(std::string_view subText, std::string_view text);

} // namespace qzr
