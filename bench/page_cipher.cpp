// Deciphering the data area of 4 KiB pages (4056 bytes) for each algorithm byte through a cached
// TVDBPageCrypt, as the page manager reads them, against Crypto++ deciphering the same bytes with the same
// standard cipher in CBC mode (the closest chaining: both decipher blocks independently and xor).
// BM_PageDecryptVsCryptoPP times both in every iteration and reports "ours_MBps", "cryptopp_MBps" and
// "ours_vs_cryptopp_pct". For Rijndael a second row forbids the AES instructions (the portable path);
// Crypto++ picks its own fastest path in every row. BM_KeyDerivation shows what one key set-up costs,
// which the cached context pays once per password and algorithm.
#include "engine/storage/crypto/VDBDiskEngineCrypt.h"
#include "engine/storage/crypto/VDBCipher.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#if QZR_HAVE_CRYPTOPP
#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>
#endif

using namespace qzr;

namespace {

constexpr int32_t PageData = 4096 - 40;
constexpr int Pages = 256; // 1 MiB of pages per iteration
const AnsiString Password = "C0FFEE0123456789C0FFEE0123456789C0FFEE0123456789C0FFEE0123456789";

std::vector<uint8_t> MakePages() {
  std::mt19937 rng(5);
  std::vector<uint8_t> v(static_cast<size_t>(PageData) * Pages);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void DecryptPages(TVDBPageCrypt& ctx, TVDBCryptoAlgorithm a, std::vector<uint8_t>& pages) {
  for (int p = 0; p < Pages; ++p) ctx.Decrypt(a, pages.data() + static_cast<size_t>(p) * PageData, PageData);
}

#if QZR_HAVE_CRYPTOPP
// A Crypto++ decryptor for the standard cipher behind an algorithm byte, and its block size.
struct TOracle {
  std::unique_ptr<CryptoPP::SymmetricCipher> Cipher;
  size_t Block = 16;
  std::vector<uint8_t> Iv; // one block of 0xFF, made before the timed loop
};

template <typename C>
TOracle Make(size_t keyLength) {
  std::vector<uint8_t> key(keyLength, 0x5A), iv(C::BLOCKSIZE, 0xFF);
  TOracle o;
  o.Cipher = std::make_unique<typename CryptoPP::CBC_Mode<C>::Decryption>(key.data(), keyLength, iv.data());
  o.Block = C::BLOCKSIZE;
  o.Iv = std::move(iv);
  return o;
}

TOracle OracleFor(int a) {
  switch (a) {
  case 0: return Make<CryptoPP::AES>(16);
  case 1: return Make<CryptoPP::AES>(32);
  case 2: return Make<CryptoPP::DES>(8);
  case 3: return Make<CryptoPP::DES_EDE3>(24); // three DES stages per 8 bytes, as the 24-byte construction
  case 4: return Make<CryptoPP::Blowfish>(32);
  case 5: return Make<CryptoPP::Twofish>(16);
  case 6: return Make<CryptoPP::Twofish>(32);
  default: return Make<CryptoPP::Square>(16);
  }
}

void OracleDecryptPages(TOracle& o, std::vector<uint8_t>& pages) {
  const size_t whole = static_cast<size_t>(PageData) / o.Block * o.Block;
  for (int p = 0; p < Pages; ++p) {
    uint8_t* page = pages.data() + static_cast<size_t>(p) * PageData;
    o.Cipher->Resynchronize(o.Iv.data());
    o.Cipher->ProcessData(page, page, whole);
  }
}
#endif

// Arguments: algorithm byte, and 1 to forbid the AES instructions.
void BM_PageDecrypt(benchmark::State& state) {
  const auto a = static_cast<TVDBCryptoAlgorithm>(state.range(0));
  TCipher_Rijndael::AllowHardware(state.range(1) == 0);
  TVDBPageCrypt ctx(Password);
  auto pages = MakePages();
  for (auto _ : state) {
    DecryptPages(ctx, a, pages);
    benchmark::DoNotOptimize(pages.data());
  }
  TCipher_Rijndael::AllowHardware(true);
  state.SetBytesProcessed(state.iterations() * int64_t{PageData} * Pages);
  state.SetLabel(std::string(CryptoAlgorithmNames[a]) + (state.range(1) ? " portable" : ""));
}

void PageArgs(benchmark::internal::Benchmark* b) {
  for (int a = 0; a < 8; ++a) b->Args({a, 0});
  b->Args({0, 1});
  b->Args({1, 1});
}
BENCHMARK(BM_PageDecrypt)->Apply(PageArgs)->Unit(benchmark::kMicrosecond);

#if QZR_HAVE_CRYPTOPP
void BM_PageDecryptVsCryptoPP(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto a = static_cast<TVDBCryptoAlgorithm>(state.range(0));
  TCipher_Rijndael::AllowHardware(state.range(1) == 0);
  TVDBPageCrypt ctx(Password);
  TOracle oracle = OracleFor(a);
  auto pages = MakePages();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    DecryptPages(ctx, a, pages);
    auto t1 = Clock::now();
    OracleDecryptPages(oracle, pages);
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    benchmark::DoNotOptimize(pages.data());
  }
  TCipher_Rijndael::AllowHardware(true);
  const double ourBytes = static_cast<double>(state.iterations()) * PageData * Pages;
  const double theirBytes =
      static_cast<double>(state.iterations()) * static_cast<double>(PageData / oracle.Block * oracle.Block) * Pages;
  state.counters["ours_MBps"] = ourBytes / ours / 1e6;
  state.counters["cryptopp_MBps"] = theirBytes / theirs / 1e6;
  state.counters["ours_vs_cryptopp_pct"] = (ourBytes / ours) / (theirBytes / theirs) * 100;
  state.SetLabel(std::string(CryptoAlgorithmNames[a]) + (state.range(1) ? " portable" : ""));
}
BENCHMARK(BM_PageDecryptVsCryptoPP)->Apply(PageArgs)->Unit(benchmark::kMicrosecond);
#endif

// One key set-up: hash of the password and the cipher's key schedule.
void BM_KeyDerivation(benchmark::State& state) {
  const auto a = static_cast<TVDBCryptoAlgorithm>(state.range(0));
  uint8_t page[16] = {};
  for (auto _ : state) {
    TVDBPageCrypt ctx(Password);
    ctx.Decrypt(a, page, 16);
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel(CryptoAlgorithmNames[a]);
}
BENCHMARK(BM_KeyDerivation)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

} // namespace
