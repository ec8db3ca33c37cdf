// The viewer's own hash component and the password digest built on it. A protected knowledge base is not
// opened with the password the user types but with PasswordHash of it: the SHA-512 digest (FIPS 180-4) of
// the text's UTF-16LE code units, written as 128 upper-case hexadecimal digits. Files made for the viewer
// by the developer tools go through the same routine, so this unit needs no Qt.
//
// A hash component's states:
//
//     created ──HashInit──> initialised ──HashUpdate*──> initialised ──HashFinal──> wiped (not initialised)
//                               ^                                                         │
//                               └────────────────────────HashInit─────────────────────────┘
//
// Invariants:
// 1. An update or a final outside "initialised" raises EShaHashError "Hash not initialized" and changes
//    nothing.
// 2. Whenever a component is not initialised its counter, buffer and hash words are zero: final, wipe and
//    destruction leave no trace of the message behind.
// 3. After every compression the block buffer and the message schedule are zero; bytes of the message
//    stay only in the part of the buffer not yet compressed.
#pragma once

#include "platform/ComponentStreamProps.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qzr {

QZR_DECLARE_EXCEPTION(EShaHashError, Exception)

inline constexpr char16_t SHashNotInitialized[] = u"Hash not initialized";

// The base of the hash components: the identity of an algorithm and its init, update, final and wipe, all
// virtual; the base itself is no algorithm (identifier -1, no name) and hashes nothing.
class TShaHashBase : public TComponent {
public:
  TShaHashBase() = default;
  // Wiping on destruction is each algorithm's own destructor's work: the state it wipes is gone by the
  // time this one runs.
  ~TShaHashBase() override = default;
  const TClassInfo& GetClassInfo() const override;
  static const TClassInfo& StaticClassInfo();

  // Published properties: what the algorithm says of itself. Writing them changes nothing.
  int32_t Id() const { return HashIdBase(); }
  void SetId(int32_t) {}
  UnicodeString Algorithm() const { return HashAlgorithmBase(); }
  void SetAlgorithm(const UnicodeString&) {}
  int32_t HashSize() const { return HashSizeBase(); }
  void SetHashSize(int32_t) {}

  bool Initialized() const { return FInitialized; }

  // The algorithm's operations, in slot order.
  virtual int32_t HashIdBase() const { return -1; }
  virtual UnicodeString HashAlgorithmBase() const { return {}; }
  virtual int32_t HashSizeBase() const { return -1; } // bits
  virtual bool HashSelfTestBase() { return false; }
  virtual void HashInitBase() {}
  virtual void HashFinalBase(std::span<uint8_t> Digest) {} // Digest holds at least HashSize / 8 bytes
  virtual void HashWipeBase() {}
  virtual void HashUpdateBase(const void* Buffer, size_t Count) {}

  // The bytes of an 8-bit string.
  void HashUpdateAnsi(const AnsiString& S);
  // The code units of a UTF-16 string, 2 bytes each, low byte first; no terminator.
  void HashUpdateUnicode(const UnicodeString& S);

protected:
  bool FInitialized = false; // between init and final or wipe
};

// SHA-512: the state and the block work. Fields are kept in the order the algorithm names them.
class TShaHashSha512Base : public TShaHashBase {
public:
  static constexpr size_t BlockSize = 128;
  static constexpr size_t DigestSize = 64;

  ~TShaHashSha512Base() override; // wipes when still initialised
  const TClassInfo& GetClassInfo() const override;
  static const TClassInfo& StaticClassInfo();

  // Raises EShaHashError when not initialised.
  void Sha512Update(const void* Buffer, size_t Count);
  void Sha512Wipe();

  void HashWipeBase() override { Sha512Wipe(); }
  void HashUpdateBase(const void* Buffer, size_t Count) override { Sha512Update(Buffer, Count); }

protected:
  // Compresses the full block buffer into the hash words and empties the buffer.
  void Compress();

  uint64_t FLenHi = 0, FLenLo = 0;               // message length in bits, a 128-bit counter
  uint32_t FIndex = 0;                           // bytes waiting in FBuffer, 0..127
  std::array<uint64_t, 8> FCurrentHash{};        // the eight hash words
  std::array<uint8_t, BlockSize> FBuffer{};      // the block being filled
};

class TShaHashSha512 : public TShaHashSha512Base {
public:
  using TSha512Digest = std::array<uint8_t, DigestSize>;

  const TClassInfo& GetClassInfo() const override;
  static const TClassInfo& StaticClassInfo();

  static int32_t Sha512Id() { return 30; }
  static UnicodeString Sha512AlgorithmName() { return u"SHA512"; }
  static int32_t Sha512HashSize() { return 512; }
  // Two known answers: a UTF-16 text and an 8-bit text of two blocks. Runs on a component of its own, so
  // a hash in progress on this one is left alone.
  static bool Sha512SelfTest();
  void Sha512Init();
  // Raises EShaHashError when not initialised, EInvalidArgument when Digest is shorter than 64 bytes;
  // wipes the state once the digest is written.
  void Sha512Final(std::span<uint8_t> Digest);

  int32_t HashIdBase() const override { return Sha512Id(); }
  UnicodeString HashAlgorithmBase() const override { return Sha512AlgorithmName(); }
  int32_t HashSizeBase() const override { return Sha512HashSize(); }
  bool HashSelfTestBase() override { return Sha512SelfTest(); }
  void HashInitBase() override { Sha512Init(); }
  void HashFinalBase(std::span<uint8_t> Digest) override { Sha512Final(Digest); }
};

// The password a protected knowledge base is opened with: empty for an empty Text, otherwise the SHA-512
// digest of Text's UTF-16LE code units as 128 upper-case hexadecimal digits.
UnicodeString PasswordHash(const UnicodeString& Text);

} // namespace qzr
