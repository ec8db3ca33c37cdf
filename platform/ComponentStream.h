// The component property stream: the binary object format in which the document model keeps its style
// collections, table bodies, list-level fonts and pictures.
//
// A stream is the signature "TPF0" and one root component. A component is an optional prefix byte
// 0xF0|flags (1 inherited, 2 child position followed by an integer, 4 inline), its class name and
// component name as short strings (a length byte and the bytes), its properties, a 0, its children and a
// 0. A property is its name as a short string ("Border.Width" for a nested object's property) and a value;
// a value is a value-type byte (TValueType) and its data, little-endian. Integers are written in their
// shortest form; a string as a short string, a long 8-bit string when it is plain ASCII longer than 255
// bytes, and else as a wide string. Collections are a list of items, each an optional integer order value,
// a 1, the item's properties and a 0, the whole ended by a 0.
//
// TReader reads from a byte buffer, TWriter appends to a byte vector; both walk the property tables of
// ComponentStreamProps.h. Notes on the reader's design:
//  1. Every length is checked against the bytes that remain before anything is allocated or copied, so a
//     damaged stream never causes an over-read or a large allocation.
//  2. A malformed stream (truncated data, an unknown value type, a length beyond the data, a missing end
//     mark, nesting deeper than MaxNestingDepth) raises EComponentStreamError; such an error is never
//     handed to the error handler, since the reader has lost its place.
//  3. A property that cannot be taken (unknown name, a value of the wrong form, a setter that refuses)
//     raises EReadError; with an error handler that accepts the message, the reader goes back to the start
//     of the value and skips it whole, so the next property is read in step. A defined property written
//     as several values cannot be skipped that way: its errors always end the read.
//  4. Components read are told Loaded only after the outermost read finished without failure; a component
//     destroyed before then (say by the owner of a property that failed) is forgotten, never touched.
#pragma once

#include "platform/ByteIO.h"
#include "platform/Classes.h"
#include "platform/ComponentStreamProps.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qzr {

enum TValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21
};
inline constexpr uint8_t vaLast = vaDouble;

// Prefix flags of a component.
inline constexpr uint8_t ffInherited = 1;
inline constexpr uint8_t ffChildPos = 2;
inline constexpr uint8_t ffInline = 4;

// A malformed component stream (see the notes above).
QZR_DECLARE_EXCEPTION(EComponentStreamError, EReadError)

inline constexpr char16_t SInvalidStreamFormat[] = u"Invalid stream format";
inline constexpr char16_t SStreamTruncated[] = u"Unexpected end of component stream";
inline constexpr char16_t SUnknownValueType[] = u"Unknown value type %d in component stream";
inline constexpr char16_t SLengthBeyondData[] = u"Length %d exceeds the data of the component stream";
inline constexpr char16_t SNestedTooDeeply[] = u"Component stream nested too deeply";
inline constexpr char16_t SInvalidPropertyValue[] = u"Invalid property value";
inline constexpr char16_t SUnknownProperty[] = u"Property %s does not exist";
inline constexpr char16_t SClassNotFound[] = u"Class %s not found";

// The 10-byte x87 extended float, kept as its two fields so that a value read is written back bit for bit.
struct TExtended {
  uint64_t Mantissa = 0; // explicit integer bit in bit 63
  uint16_t SignExp = 0;  // sign in bit 15, biased exponent (16383) below

  static TExtended FromDouble(double v); // exact
  double ToDouble() const;               // rounded to nearest, ties to even; out of range gives infinity
  bool operator==(const TExtended&) const = default;
};

// Currency: a 64-bit integer of ten-thousandths.
struct TCurrency {
  int64_t Value = 0;
  double ToDouble() const { return static_cast<double>(Value) / 10000.0; }
  static TCurrency FromDouble(double v); // rounded to nearest; out of range raises EIntOverflow
  bool operator==(const TCurrency&) const = default;
};

class TReader {
public:
  // Deeper lists, collections and nested components than this make the stream malformed.
  static constexpr int MaxNestingDepth = 64;

  explicit TReader(std::span<const uint8_t> data, size_t position = 0);
  ~TReader();
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  // Called with a property error's message; answering True skips the property, False (or no handler)
  // lets the error through.
  std::function<bool(const UnicodeString& message)> OnError;

  size_t Position() const { return FPos; }
  void SetPosition(size_t pos);
  size_t Remaining() const { return FData.size() - FPos; }

  // Root and components.
  void ReadSignature();
  // Reads "TPF0" and the root component into root (its class name in the stream is not checked).
  void ReadRootComponent(TComponent& root);
  // Reads a component (prefix, class name, name, properties, children) into c; used inside defined
  // properties for components written with TWriter::WriteComponent.
  void ReadComponent(TComponent& c);
  // Reads the properties of obj up to the end of its property list (the 0 is consumed).
  void ReadProperties(TPersistent& obj);
  // Reads one property (name and value) into obj.
  void ReadProperty(TPersistent& obj);
  // Reads a collection value (vaCollection, the items, the end mark) into coll, which is cleared first.
  void ReadCollection(TCollection& coll);
  void ReadPrefix(uint8_t& flags, int32_t& childPos);

  // Values.
  TValueType ReadValue();
  TValueType NextValue() const;
  // Whether the next byte is the end mark 0 (of a list, a property list or a list of children).
  bool EndOfList() const;
  void ReadListBegin();
  void ReadListEnd();
  void CheckValue(TValueType expected);
  int32_t ReadInteger();
  int64_t ReadInt64();
  bool ReadBoolean();
  // Any string form (short, long, wide, UTF-8); 8-bit strings are taken in the system code page.
  UnicodeString ReadString();
  // The bytes of an 8-bit string value (short or long), as written by TWriter::WriteRawString.
  std::string ReadRawString();
  // An identifier; False, True, nil and Null read as "False", "True", "nil" and "Null".
  std::string ReadIdent();
  // Any float form, integers too.
  double ReadFloat();
  TExtended ReadExtended();
  float ReadSingle();
  double ReadDouble();
  TCurrency ReadCurrency();
  double ReadDate();
  // A set value: the member names up to the empty one.
  std::vector<std::string> ReadSetNames();
  // A set value as a bit mask of the table's members; names not in the table are skipped.
  uint64_t ReadSet(const TIdentTable& members);
  std::vector<uint8_t> ReadBinary();
  // A short string (length byte and bytes) without a value type: names and class names.
  std::string ReadStr();
  // Skips one whole value, whatever its type.
  void SkipValue();
  // Skips the rest of a property list and a component's children.
  void SkipProperties();
  void SkipComponent(bool skipHeader);

private:
  friend class TNestingGuard;
  friend class TComponent;
  void ForgetComponent(const TComponent* c) noexcept;
  void ReleaseLoaded(size_t mark) noexcept; // drops entries from mark on without telling them Loaded
  void Need(size_t count) const;
  uint8_t ReadU8();
  std::span<const uint8_t> ReadBytes(size_t count);
  size_t ReadLength(); // a 4-byte length checked against the remaining data
  void Enter();
  void Leave() { --FDepth; }
  void ReadPropValue(TPersistent& obj, const TPropInfo& prop);
  void ReadCollectionItems(TCollection& coll);
  void ReadComponentBody(TComponent& c);
  void ReadChildren(TComponent& parent);
  void BeginComponent(TComponent& c);
  void FinishLoading(size_t mark);
  [[noreturn]] void PropertyValueError() const;

  std::span<const uint8_t> FData; // the stream's bytes, not owned
  size_t FPos = 0;                // next byte to read
  int FDepth = 0;                 // current nesting of lists, collections and components
  int FLoadNest = 0;              // components being read; Loaded goes out when it returns to 0
  std::vector<TComponent*> FLoaded; // components read and not yet told Loaded; nil once destroyed
};

class TWriter {
public:
  explicit TWriter(Bytes& out) : FOut(out) {}
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  Bytes& Data() { return FOut; }

  void WriteSignature();
  // "TPF0" and the root component with its class name, name, properties and children.
  void WriteDescendent(const TComponent& root);
  void WriteComponent(const TComponent& c);
  // The object's properties by its table (prefix names a nested object: "Border.").
  void WriteProperties(const TPersistent& obj, const std::string& prefix = {});
  // vaCollection, each item (vaList, its properties, vaNull), vaNull.
  void WriteCollection(const TCollection& coll);
  void WritePrefix(uint8_t flags, int32_t childPos);

  void WriteValue(TValueType v) { FOut.push_back(static_cast<uint8_t>(v)); }
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }
  void WriteInteger(int64_t v); // shortest form
  void WriteBoolean(bool v) { WriteValue(v ? vaTrue : vaFalse); }
  // Short string when plain ASCII of at most 255 bytes, long string when longer ASCII, else wide string.
  void WriteString(std::u16string_view s);
  void WriteWideString(std::u16string_view s);
  void WriteUTF8String(std::string_view utf8);
  // 8-bit bytes as a short string (up to 255 bytes) or a long string.
  void WriteRawString(std::string_view bytes);
  // An identifier; "False", "True", "nil" and "Null" are written as their own value types.
  void WriteIdent(std::string_view ident);
  void WriteFloat(double v) { WriteExtended(TExtended::FromDouble(v)); }
  void WriteExtended(const TExtended& v);
  void WriteSingle(float v);
  void WriteDouble(double v);
  void WriteCurrency(TCurrency v);
  void WriteDate(double v);
  void WriteSet(const std::vector<std::string>& names);
  void WriteSet(uint64_t bits, const TIdentTable& members);
  void WriteBinary(std::span<const uint8_t> bytes);
  // A binary value whose bytes the callback appends to the writer's data; the length is patched after.
  void WriteBinary(const std::function<void(TWriter&)>& writeData);
  // A short string without a value type (names); more than 255 bytes raises EWriteError.
  void WriteStr(std::string_view s);

private:
  void WritePropValue(const TPersistent& obj, const TPropInfo& prop, const std::string& prefix);
  void WriteCollectionBody(const TCollection& coll);
  void WriteComponentBody(const TComponent& c);
  Bytes& FOut; // not owned
};

// Convenience forms over the platform's streams.
// Reads a whole component stream from the stream's position into root; on success the stream stands
// after the bytes consumed.
void ReadComponentFromStream(TStream& stream, TComponent& root,
                             std::function<bool(const UnicodeString&)> onError = {});
void WriteComponentToStream(TStream& stream, const TComponent& root);

} // namespace qzr
