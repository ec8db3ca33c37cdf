// The page cipher library: the block-cipher frame TCipher with its key set-up from a password through a
// hash and its eight chaining modes, the seven block ciphers that encrypt database pages, and the hash
// family (MD4 frame, RIPEMD-128, RIPEMD-256) from which every key is derived.
//
// Stored databases depend on every bit of these transforms. Two ciphers depart from their published
// algorithms, and the departures are kept on purpose: Rijndael with a 32-byte key expands it differently
// from AES-256, and Twofish derives its odd round subkeys as ROL(A + (B >> 1), 9) instead of
// ROL(A + 2B, 9). Both classes can be switched to the published schedule, which exists only so that their
// block transforms can be checked against published vectors; the engine never does so.
//
// Notes on the design:
//  1. A cipher codes data only after a completed key set-up (Init or InitKey); before it, EncryptData and
//     DecryptData raise ECipherException with code 3.
//  2. Every key set-up starts by wiping the buffers and the key schedule; destruction wipes them again.
//  3. Keys longer than the class's maximum are cut to it, never refused.
//  4. Coding transforms exactly the bytes it is given: a tail shorter than a block is xor-ed with a key
//     stream block and never read or written past the end.
//  5. Implementation of the classes is split by family: VDBCipher.cpp (frame, modes, registry),
//     VDBCipherHash.cpp, VDBCipherRijndael.cpp, VDBCipherDES.cpp, VDBCipherBlowfish.cpp,
//     VDBCipherTwofish.cpp, VDBCipherSquare.cpp.
#pragma once

#include "engine/storage/crypto/VDBCryptUtil.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qzr {

class THash;
class TCipher;

// ---------------------------------------------------------------------------------------------------------
// Class references: what the engine chooses at run time (a hash class for a cipher, a cipher class for an
// algorithm byte). One static descriptor per class.

struct THashClassInfo {
  const char16_t* ClassName;
  int32_t DigestSize;                  // bytes
  std::shared_ptr<THash> (*Create)();
};
using THashClass = const THashClassInfo*;

struct TCipherClassInfo {
  const char16_t* ClassName;
  int32_t BlockSize; // bytes per block
  int32_t KeySize;   // maximum key length in bytes
  int32_t UserSize;  // bytes of the key-schedule area
  std::unique_ptr<TCipher> (*Create)(const AnsiString& password);
};
using TCipherClass = const TCipherClassInfo*;

// ---------------------------------------------------------------------------------------------------------
// Hashes

class THash : public TProtection {
public:
  THash() = default;

  virtual THashClass ClassType() const = 0;
  virtual void TestVector();
  virtual void StartDigest() {}
  virtual void UpdateDigest(const void* data, int32_t length) {}
  virtual void FinishDigest() {}
  // The digest bytes of the last FinishDigest (DigestSize of them); raises in the base.
  virtual uint8_t* GetDigest();
  int32_t GetDigestSize() const { return ClassType()->DigestSize; }

  void BeginCoding(TPAction action) override;
  void EndCoding(TPAction action) override;
  void CodeBlock(uint8_t* buffer, int32_t size, TPAction action) override;
};

// The 64-byte-block frame shared by MD4 and the RIPEMD hashes: byte count, block buffer, state words,
// padding with 0x80 and the 64-bit little-endian bit length.
class THash_MD4 : public THash {
public:
  static const THashClassInfo ClassInfo;
  THash_MD4() = default;
  ~THash_MD4() override;

  THashClass ClassType() const override { return &ClassInfo; }
  void TestVector() override;
  void StartDigest() override;
  void UpdateDigest(const void* data, int32_t length) override;
  void FinishDigest() override;
  uint8_t* GetDigest() override { return FDigest; }

protected:
  // One compression step over a 64-byte block, added into FState.
  virtual void TransformBlock(const uint8_t* block);

  uint32_t FCount = 0;      // bytes added since StartDigest (mod 2^32)
  uint8_t FBuffer[64] = {}; // the current, incomplete block
  uint32_t FState[10] = {}; // chaining values; MD4 and RIPEMD-128 use 0-3, RIPEMD-256 0-7
  uint8_t FDigest[32] = {}; // the state words as little-endian bytes after FinishDigest
};

class THash_RipeMD128 : public THash_MD4 {
public:
  static const THashClassInfo ClassInfo;
  THashClass ClassType() const override { return &ClassInfo; }
  void TestVector() override;

protected:
  void TransformBlock(const uint8_t* block) override;
};

class THash_RipeMD256 : public THash_MD4 {
public:
  static const THashClassInfo ClassInfo;
  THashClass ClassType() const override { return &ClassInfo; }
  void TestVector() override;
  void StartDigest() override;

protected:
  void TransformBlock(const uint8_t* block) override;
};

// The hash of every cipher unless it chooses another.
inline THashClass DefaultHashClass() { return &THash_RipeMD256::ClassInfo; }

// ---------------------------------------------------------------------------------------------------------
// Ciphers

class ECipherException : public Exception {
public:
  ECipherException(UnicodeString message, int32_t errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
  int32_t ErrorCode() const noexcept { return FErrorCode; }

private:
  int32_t FErrorCode;
};

inline constexpr int32_t errNotInitialized = 3;

enum TCipherMode : uint8_t {
  cmFeedbackXor = 0,
  cmCBC = 1,
  cmCFB8 = 2,
  cmOFB8 = 3,
  cmECB = 4,
  cmFeedbackXorMAC = 5,
  cmCBCMAC = 6,
  cmCFB8MAC = 7,
};

// Flag bits of a cipher.
inline constexpr int cfKeySet = 0;      // a key was set through InitKey
inline constexpr int cfInitialized = 1; // a key schedule is ready

class TCipher : public TProtection {
public:
  ~TCipher() override;

  virtual TCipherClass ClassType() const = 0;
  UnicodeString ClassName() const { return ClassType()->ClassName; }
  int32_t BlockSize() const { return FBlockSize; }
  int32_t KeySize() const { return FKeySize; }
  int32_t UserSize() const { return FUserSize; }

  TCipherMode GetMode() const { return FMode; }
  void SetMode(TCipherMode mode) { FMode = mode; }

  THashClass GetHashClass() const { return FHashClass; }
  // A different class releases the current hash object; nullptr selects DefaultHashClass().
  void SetHashClass(THashClass hashClass);
  THash& GetHashObject();

  bool HasFlag(int index) const { return (FFlags >> index) & 1; }
  void ChangeFlag(int index, bool value);

  virtual void TestVector();
  // One block in place with the current key schedule.
  virtual void EncodeBlock(uint8_t* block) = 0;
  virtual void DecodeBlock(uint8_t* block) = 0;
  // The class's key set-up: StartKeySetup, its key schedule, FinishKeySetup(vector). `vector` is one
  // block or nullptr.
  virtual void Init(const uint8_t* key, int32_t length, const uint8_t* vector) = 0;
  // Key := the first bytes of the hash class's digest of the password; see VDBCipher.cpp.
  void InitKey(const AnsiString& password, const uint8_t* vector);

  // Chain `length` bytes from source to dest through the current mode; they may be the same buffer.
  void EncryptData(const void* source, void* dest, int32_t length);
  void DecryptData(const void* source, void* dest, int32_t length);

  // When the feedback differs from the vector: work buffer := feedback, feedback := vector.
  virtual void ResetFeedback();
  virtual void WipeBuffers();

  void BeginCoding(TPAction action) override;
  void EndCoding(TPAction action) override;
  void CodeBlock(uint8_t* buffer, int32_t size, TPAction action) override;

  const uint8_t* Vector() const { return FVector.get(); }
  const uint8_t* Feedback() const { return FFeedback.get(); }

protected:
  TCipher(TCipherClass cls);
  // The constructor's tail, run by every concrete class once it is complete: a key from the password.
  void ConstructKey(const AnsiString& password);

  // Clears the initialised flag, wipes, and clamps the length to [0, key size].
  void StartKeySetup(int32_t& length);
  // vector := the given block, or EncodeBlock(vector buffer); feedback := vector; initialised.
  virtual void FinishKeySetup(const uint8_t* vector);

  // Mode 0 over whole blocks, with the feedback in FFeedback; classes with a faster multi-block path
  // override them. Source and destination may be the same buffer.
  virtual void EncodeFeedbackXor(const uint8_t* src, uint8_t* dst, size_t blocks);
  virtual void DecodeFeedbackXor(const uint8_t* src, uint8_t* dst, size_t blocks);

  uint8_t* MutableFeedback() { return FFeedback.get(); }
  uint8_t* User() { return FUser; }                         // the key-schedule area
  uint32_t* User32() { return reinterpret_cast<uint32_t*>(FUser); }

private:
  void CheckInitialized() const;
  void CodeTail(const uint8_t* src, uint8_t* dst, size_t tail); // K := E(F); dst := src xor K; F ^= K
  void Crypt(const uint8_t* src, uint8_t* dst, size_t length, bool encrypt);

  TCipherMode FMode = cmFeedbackXor;
  std::shared_ptr<THash> FHash;            // created on first use
  THashClass FHashClass;
  int32_t FBlockSize, FKeySize, FUserSize; // from the class descriptor
  std::unique_ptr<uint8_t[]> FBuffer;      // work block
  std::unique_ptr<uint8_t[]> FVector;      // initialisation vector
  std::unique_ptr<uint8_t[]> FFeedback;    // running chaining value F
  uint8_t* FUser = nullptr;                // key schedule, 64-byte aligned, owned
  uint32_t FFlags = 0;
};

// Registry of cipher classes: "name=description" per class. Rijndael is registered from the start.
void RegisterCipher(TCipherClass cls, const AnsiString& name = {}, const AnsiString& description = {});
std::vector<std::pair<AnsiString, TCipherClass>> RegisteredCiphers();

// ---------------------------------------------------------------------------------------------------------
// The block ciphers

class TCipher_Rijndael : public TCipher {
public:
  static const TCipherClassInfo ClassInfo;
  explicit TCipher_Rijndael(const AnsiString& password = {});
  TCipherClass ClassType() const override { return &ClassInfo; }
  void TestVector() override;
  void EncodeBlock(uint8_t* block) override;
  void DecodeBlock(uint8_t* block) override;
  void Init(const uint8_t* key, int32_t length, const uint8_t* vector) override;

  int32_t Rounds() const { return FRounds; }
  // For verification against published vectors only: AES-256's own key expansion for 32-byte keys.
  void SetPublishedKeySchedule(bool value) { FPublished = value; }
  // Whether the CPU's AES instructions are available, and a process-wide switch that forbids them
  // (the portable path then runs; both give the same bytes).
  static bool HardwareAvailable();
  static void AllowHardware(bool allow);
  static bool HardwareAllowed();

protected:
  void EncodeFeedbackXor(const uint8_t* src, uint8_t* dst, size_t blocks) override;
  void DecodeFeedbackXor(const uint8_t* src, uint8_t* dst, size_t blocks) override;

private:
  bool UseHardware() const;
  int32_t FRounds = 0;
  bool FPublished = false;
};

class TCipher_Blowfish : public TCipher {
public:
  static const TCipherClassInfo ClassInfo;
  explicit TCipher_Blowfish(const AnsiString& password = {});
  TCipherClass ClassType() const override { return &ClassInfo; }
  void TestVector() override;
  void EncodeBlock(uint8_t* block) override;
  void DecodeBlock(uint8_t* block) override;
  void Init(const uint8_t* key, int32_t length, const uint8_t* vector) override;
};

class TCipher_1DES : public TCipher {
public:
  static const TCipherClassInfo ClassInfo;
  explicit TCipher_1DES(const AnsiString& password = {});
  TCipherClass ClassType() const override { return &ClassInfo; }
  void TestVector() override;
  void EncodeBlock(uint8_t* block) override;
  void DecodeBlock(uint8_t* block) override;
  void Init(const uint8_t* key, int32_t length, const uint8_t* vector) override;
};

class TCipher_3DES : public TCipher {
public:
  static const TCipherClassInfo ClassInfo;
  explicit TCipher_3DES(const AnsiString& password = {});
  TCipherClass ClassType() const override { return &ClassInfo; }
  void TestVector() override;
  void EncodeBlock(uint8_t* block) override;
  void DecodeBlock(uint8_t* block) override;
  void Init(const uint8_t* key, int32_t length, const uint8_t* vector) override;

protected:
  explicit TCipher_3DES(TCipherClass cls) : TCipher(cls) {}
};

// Three DES blocks per 24-byte block, with words 1 and 2 exchanged between the three DES stages.
class TCipher_3TDES : public TCipher_3DES {
public:
  static const TCipherClassInfo ClassInfo;
  explicit TCipher_3TDES(const AnsiString& password = {});
  TCipherClass ClassType() const override { return &ClassInfo; }
  void TestVector() override;
  void EncodeBlock(uint8_t* block) override;
  void DecodeBlock(uint8_t* block) override;
};

class TCipher_Twofish : public TCipher {
public:
  static const TCipherClassInfo ClassInfo;
  explicit TCipher_Twofish(const AnsiString& password = {});
  TCipherClass ClassType() const override { return &ClassInfo; }
  void TestVector() override;
  void EncodeBlock(uint8_t* block) override;
  void DecodeBlock(uint8_t* block) override;
  void Init(const uint8_t* key, int32_t length, const uint8_t* vector) override;
  // For verification against published vectors only: odd subkeys as ROL(A + 2B, 9).
  void SetPublishedKeySchedule(bool value) { FPublished = value; }

private:
  bool FPublished = false;
};

class TCipher_Square : public TCipher {
public:
  static const TCipherClassInfo ClassInfo;
  explicit TCipher_Square(const AnsiString& password = {});
  TCipherClass ClassType() const override { return &ClassInfo; }
  void TestVector() override;
  void EncodeBlock(uint8_t* block) override;
  void DecodeBlock(uint8_t* block) override;
  void Init(const uint8_t* key, int32_t length, const uint8_t* vector) override;
};

} // namespace qzr
