// TCipher: buffers, flags, key set-up from a password, the chaining modes, and the cipher registry
// (see VDBCipher.h).
//
// Chaining, with b the block size, E and D the class's block operations, F the feedback:
//   mode 0  encipher C := E(P xor F), F ^= C       decipher P := D(C) xor F, F ^= C
//   mode 1  encipher C := E(P xor F), F := C       decipher P := D(C) xor F, F := C
//   modes 0, 1 and 4: a tail of t < b bytes is xor-ed with the first t bytes of K := E(F), then F ^= K.
//   modes 2, 3, 7 run byte by byte through K := E(F) with a one-byte shift of F.
//   modes 5-7 leave the data unchanged and only move F (a MAC).
// Both directions of mode 0 walk the same sequence of F values.
#include "engine/storage/crypto/VDBCipher.h"

#include "platform/Format.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace qzr {

namespace {

// Turns a password or raw key into a ready schedule and then chains data of any length through the
// block operations of a derived class. InitKey hashes the password and hands the digest to the
// virtual Init, which is framed by StartKeySetup and FinishKeySetup; from then on EncryptData and
// DecryptData pass CheckInitialized and reach Crypt. FFeedback carries the chaining value from one
// call to the next until ResetFeedback puts the vector back, and FBuffer is scratch for every
// mode, so one object can code only one stream at a time. The registry at the end is separate,
// process-wide and guarded by its own lock.
constexpr std::align_val_t kUserAlign{64};

// Works forward one byte at a time, so dst may be the same pointer as a or b, which the chaining
// code relies on.
inline void XorBytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = a[i] ^ b[i];
}

} // namespace

TCipher::TCipher(TCipherClass cls)
    : FHashClass(DefaultHashClass()), FBlockSize(cls->BlockSize), FKeySize(cls->KeySize), FUserSize(cls->UserSize) {
  FBuffer = std::make_unique<uint8_t[]>(FBlockSize);
  FVector = std::make_unique<uint8_t[]>(FBlockSize);
  FFeedback = std::make_unique<uint8_t[]>(FBlockSize);
  // At least one byte is allocated even for a class with no schedule area. The alignment given
  // here must be given again to operator delete.
  FUser = static_cast<uint8_t*>(::operator new(static_cast<size_t>(std::max(FUserSize, 1)), kUserAlign));
  WipeBuffers();
}

// The buffers are overwritten while they still exist. A virtual call from a destructor stays in
// this class, so a derived override of WipeBuffers would not run here.
TCipher::~TCipher() {
  WipeBuffers();
  ::operator delete(FUser, kUserAlign);
}

// Has to run from the concrete class's constructor: InitKey calls the virtual Init and
// EncodeBlock, which cannot be reached while the base is being built. An empty password leaves the
// cipher without a key.
void TCipher::ConstructKey(const AnsiString& password) {
  if (!password.empty()) InitKey(password, nullptr);
}

// An existing key schedule stays as it is; the new hash takes effect at the next InitKey.
void TCipher::SetHashClass(THashClass hashClass) {
  if (hashClass == nullptr) hashClass = DefaultHashClass();
  if (hashClass == FHashClass) return;
  FHash.reset();
  FHashClass = hashClass;
}

THash& TCipher::GetHashObject() {
  if (!FHash) FHash = (FHashClass != nullptr ? FHashClass : DefaultHashClass())->Create();
  return *FHash;
}

void TCipher::ChangeFlag(int index, bool value) {
  if (value)
    FFlags |= 1u << index;
  else
    FFlags &= ~(1u << index);
}

void TCipher::TestVector() { RaiseNotImplemented(14); }

void TCipher::WipeBuffers() {
  FFlags &= ~((1u << cfKeySet) | (1u << cfInitialized));
  const auto b = static_cast<size_t>(FBlockSize);
  // The last value of each list is what remains. FVector must end as 0xFF bytes because
  // FinishKeySetup without a given vector enciphers exactly that block; another final value would
  // change the default vector and everything coded from it.
  for (uint8_t v : {0xAA, 0x55, 0xFF}) {
    SecureFill(FVector.get(), b, v);
    SecureFill(FFeedback.get(), b, v);
  }
  for (uint8_t v : {0xAA, 0x55, 0x00}) {
    SecureFill(FBuffer.get(), b, v);
    SecureFill(FUser, static_cast<size_t>(FUserSize), v);
  }
}

void TCipher::StartKeySetup(int32_t& length) {
  ChangeFlag(cfInitialized, false);
  WipeBuffers();
  // With a key size of 32, a length of 40 becomes 32 and -1 becomes 0.
  length = std::clamp(length, 0, FKeySize);
}

void TCipher::FinishKeySetup(const uint8_t* vector) {
  const auto b = static_cast<size_t>(FBlockSize);
  // Needs the finished key schedule, so a class must expand its key before it calls this method.
  if (vector == nullptr)
    EncodeBlock(FVector.get());
  else if (vector != FVector.get())
    std::memcpy(FVector.get(), vector, b);
  std::memcpy(FFeedback.get(), FVector.get(), b);
  ChangeFlag(cfInitialized, true);
}

void TCipher::ResetFeedback() {
  const auto b = static_cast<size_t>(FBlockSize);
  if (std::memcmp(FFeedback.get(), FVector.get(), b) != 0) {
    std::memcpy(FBuffer.get(), FFeedback.get(), b);
    std::memcpy(FFeedback.get(), FVector.get(), b);
  }
}

// The digest is enciphered in place after the key schedule; this only moves the work buffer, since the
// feedback is put back to the vector right after.
void TCipher::InitKey(const AnsiString& password, const uint8_t* vector) {
  THash& hash = GetHashObject();
  hash.StartDigest();
  hash.UpdateDigest(password.data(), static_cast<int32_t>(std::min<size_t>(password.size(), INT32_MAX)));
  hash.FinishDigest();
  const int32_t digestSize = hash.GetDigestSize();
  // Only the leading digest bytes become the key: a 32-byte digest with a key size of 16 gives 16
  // key bytes.
  Init(hash.GetDigest(), std::min(digestSize, FKeySize), vector);
  EncryptData(hash.GetDigest(), hash.GetDigest(), digestSize);
  ResetFeedback();
  // Has to come after Init, whose wipe clears this flag. A cipher keyed through Init alone
  // therefore has cfInitialized without cfKeySet.
  ChangeFlag(cfKeySet, true);
}

void TCipher::CheckInitialized() const {
  if (!HasFlag(cfInitialized))
    throw ECipherException(Format(u"%s is not initialized call Init() or InitKey() before.", {ClassName()}),
                           errNotInitialized);
}

void TCipher::EncryptData(const void* source, void* dest, int32_t length) {
  // Checked before the length, so a cipher without a key raises even for empty data.
  CheckInitialized();
  if (length <= 0) return;
  Crypt(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest), static_cast<size_t>(length), true);
}

void TCipher::DecryptData(const void* source, void* dest, int32_t length) {
  CheckInitialized();
  if (length <= 0) return;
  Crypt(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest), static_cast<size_t>(length), false);
}

void TCipher::BeginCoding(TPAction action) {
  if (action == paUnimplemented) RaiseNotImplemented(12);
  CheckInitialized();
  // paFeedHash goes on from the current feedback; the other actions start again at the vector.
  if (action != paFeedHash) ResetFeedback();
  TProtection::BeginCoding(action);
}

void TCipher::EndCoding(TPAction action) {
  if (action == paUnimplemented) RaiseNotImplemented(12);
  ResetFeedback();
  TProtection::EndCoding(action);
}

// Deciphering runs this cipher before the inherited step and the other actions run it after, so
// the two directions nest in mirror order.
void TCipher::CodeBlock(uint8_t* buffer, int32_t size, TPAction action) {
  if (action == paDecipher) {
    if (HasAction(action)) DecryptData(buffer, buffer, size);
    TProtection::CodeBlock(buffer, size, action);
  } else {
    TProtection::CodeBlock(buffer, size, action);
    if (HasAction(action)) EncryptData(buffer, buffer, size);
  }
}

// The block is built in the work buffer and src is read before dst is written, so both may be one
// buffer. With a feedback byte of 0x0F and a cipher byte of 0x35, the next feedback byte is 0x3A,
// and deciphering computes the same.
void TCipher::EncodeFeedbackXor(const uint8_t* src, uint8_t* dst, size_t blocks) {
  const auto b = static_cast<size_t>(FBlockSize);
  uint8_t* f = FFeedback.get();
  uint8_t* w = FBuffer.get();
  for (size_t i = 0; i < blocks; ++i, src += b, dst += b) {
    XorBytes(w, src, f, b);
    EncodeBlock(w);
    XorBytes(f, f, w, b);
    std::memcpy(dst, w, b);
  }
}

void TCipher::DecodeFeedbackXor(const uint8_t* src, uint8_t* dst, size_t blocks) {
  const auto b = static_cast<size_t>(FBlockSize);
  uint8_t* f = FFeedback.get();
  uint8_t* w = FBuffer.get();
  uint8_t c[32]; // the largest block is 24 bytes
  for (size_t i = 0; i < blocks; ++i, src += b, dst += b) {
    // The cipher block is kept because writing dst destroys it when coding in place, and the
    // feedback still needs it afterwards.
    std::memcpy(c, src, b);
    std::memcpy(w, c, b);
    DecodeBlock(w);
    XorBytes(dst, w, f, b);
    XorBytes(f, f, c, b);
  }
  SecureFill(c, sizeof c, 0);
}

// Serves both directions, since xor with the same key stream undoes itself; that is why
// deciphering also calls EncodeBlock. The feedback moves by the whole key block and not by the
// text, so both sides stay in step.
void TCipher::CodeTail(const uint8_t* src, uint8_t* dst, size_t tail) {
  const auto b = static_cast<size_t>(FBlockSize);
  uint8_t* f = FFeedback.get();
  uint8_t* w = FBuffer.get();
  std::memcpy(w, f, b);
  EncodeBlock(w);
  XorBytes(dst, src, w, tail);
  XorBytes(f, f, w, b);
}

void TCipher::Crypt(const uint8_t* src, uint8_t* dst, size_t length, bool encrypt) {
  const auto b = static_cast<size_t>(FBlockSize);
  // With 16-byte blocks, 37 bytes make two blocks and a tail of 5.
  const size_t blocks = length / b;
  const size_t tail = length % b;
  uint8_t* f = FFeedback.get();
  uint8_t* w = FBuffer.get();
  switch (FMode) {
  case cmFeedbackXor:
    if (encrypt)
      EncodeFeedbackXor(src, dst, blocks);
    else
      DecodeFeedbackXor(src, dst, blocks);
    // The helpers advanced their own copies of the pointers, so the tail's offset is added here;
    // the loops of modes 1 and 4 move src and dst themselves.
    if (tail != 0) CodeTail(src + blocks * b, dst + blocks * b, tail);
    break;
  case cmCBC: {
    uint8_t c[32];
    for (size_t i = 0; i < blocks; ++i, src += b, dst += b) {
      if (encrypt) {
        XorBytes(w, src, f, b);
        EncodeBlock(w);
        std::memcpy(f, w, b);
        std::memcpy(dst, w, b);
      } else {
        std::memcpy(c, src, b);
        std::memcpy(w, c, b);
        DecodeBlock(w);
        XorBytes(dst, w, f, b);
        std::memcpy(f, c, b);
      }
    }
    if (tail != 0) CodeTail(src, dst, tail);
    break;
  }
  case cmCFB8:
  case cmOFB8:
  case cmCFB8MAC:
    // Costs one block encryption per byte and leaves no tail, whatever the length.
    for (size_t i = 0; i < length; ++i) {
      std::memcpy(w, f, b);
      EncodeBlock(w);
      // Read before dst[i] is written, as both may be the same byte.
      const uint8_t p = src[i];
      uint8_t in; // the byte that enters F
      uint8_t out;
      if (FMode == cmCFB8) {
        // The cipher byte enters F in both directions: it is the output when enciphering and the
        // input when deciphering.
        out = p ^ w[0];
        in = encrypt ? out : p;
      } else if (FMode == cmOFB8) {
        out = p ^ w[0];
        in = w[0];
      } else {
        out = p;
        in = p ^ w[0];
      }
      // Drops the oldest byte and makes room at the end; the ranges overlap, hence memmove.
      std::memmove(f, f + 1, b - 1);
      f[b - 1] = in;
      dst[i] = out;
    }
    break;
  // Whole blocks neither read nor move F; only a tail does.
  case cmECB:
    for (size_t i = 0; i < blocks; ++i, src += b, dst += b) {
      std::memcpy(w, src, b);
      if (encrypt)
        EncodeBlock(w);
      else
        DecodeBlock(w);
      std::memcpy(dst, w, b);
    }
    if (tail != 0) CodeTail(src, dst, tail);
    break;
  case cmFeedbackXorMAC:
  case cmCBCMAC:
    if (dst != src) std::memmove(dst, src, length);
    for (size_t i = 0; i < blocks; ++i, src += b) {
      XorBytes(w, src, f, b);
      EncodeBlock(w);
      if (FMode == cmFeedbackXorMAC)
        XorBytes(f, f, w, b);
      else
        std::memcpy(f, w, b);
    }
    if (tail != 0) {
      std::memcpy(w, f, b);
      EncodeBlock(w);
      XorBytes(f, f, w, b);
    }
    break;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Registry

namespace {

struct TCipherRegistry {
  std::mutex Lock;
  std::vector<std::pair<AnsiString, TCipherClass>> Entries; // "name=description", class
};

// Cuts control characters as well as blanks. The unsigned cast keeps bytes from 0x80 up, which
// would be negative where char is signed; a blank string gives an empty one.
AnsiString Trim(const AnsiString& s) {
  size_t a = 0, e = s.size();
  while (a < e && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (e > a && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(a, e - a);
}

// Without a name, one is derived from the class name: "TCipher_Rijndael" loses its T, then
// everything through the underscore, leaving "Rijndael". The caller holds the lock, except while
// the registry is first built.
void AddCipher(TCipherRegistry& r, TCipherClass cls, const AnsiString& name, const AnsiString& description) {
  AnsiString n = Trim(name);
  if (n.empty()) {
    n = Utf16ToUtf8(cls->ClassName);
    if (!n.empty() && n[0] == 'T') n.erase(0, 1);
    if (auto p = n.find('_'); p != AnsiString::npos) n.erase(0, p + 1);
  }
  AnsiString text = n + "=" + description;
  for (auto& e : r.Entries)
    if (e.second == cls) {
      // A class registered again keeps its position and gets the new text. Only the class is
      // compared, so two classes may share a name.
      e.first = std::move(text);
      return;
    }
  r.Entries.emplace_back(std::move(text), cls);
}

TCipherRegistry& CipherRegistry() {
  // The language runs this initialiser once even when threads race for it, so the first entry is
  // added without the lock.
  static TCipherRegistry* registry = [] {
    auto* r = new TCipherRegistry; // lives until exit
    AddCipher(*r, &TCipher_Rijndael::ClassInfo, {}, {});
    return r;
  }();
  return *registry;
}

} // namespace

void RegisterCipher(TCipherClass cls, const AnsiString& name, const AnsiString& description) {
  if (cls == nullptr) return;
  auto& r = CipherRegistry();
  std::lock_guard<std::mutex> guard(r.Lock);
  AddCipher(r, cls, name, description);
}

std::vector<std::pair<AnsiString, TCipherClass>> RegisteredCiphers() {
  auto& r = CipherRegistry();
  std::lock_guard<std::mutex> guard(r.Lock);
  // Returns a copy made under the lock, so callers can walk it while other threads register.
  return r.Entries;
}

} // namespace qzr
