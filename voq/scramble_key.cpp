// Derivation of the scramble values. Fixed for good (stored streams depend on it):
//   table  kPrimes: the 1024 smallest primes above 32768, ascending (32771 ... );
//   passes one per value, over the key's bytes in order, each from its own seed:
//            start 0x5A17, multiplier 0xC3E1, increment 0x2B9D;
//   step   r = ((r XOR c) * kPrimes[(r + c) mod 1024] + kPrimes[(4c + pass) mod 1024]) mod 65536,
//            c the byte (0..255), pass 0, 1 or 2;
//   shape  start = r mod 32768, 1 when that is 0; multiplier = (r AND 0xFFFC) OR 1;
//            increment = r OR 1.
#include "voq/scramble_key.h"

#include <array>
#include <cstdint>

namespace voq {

namespace {

inline constexpr std::size_t kPrimeCount = 1024;
inline constexpr std::uint32_t kPrimesAbove = 32768;

[[nodiscard]] constexpr bool IsPrime(std::uint32_t n) {
    if (n < 2) return false;
    for (std::uint32_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) return false;
    }
    return true;
}

[[nodiscard]] constexpr std::array<std::uint16_t, kPrimeCount> MakePrimes() {
    std::array<std::uint16_t, kPrimeCount> t{};
    std::uint32_t n = kPrimesAbove;
    for (std::size_t i = 0; i < kPrimeCount; ++i) {
        do
            ++n;
        while (!IsPrime(n));
        t[i] = static_cast<std::uint16_t>(n);
    }
    return t;
}

inline constexpr std::array<std::uint16_t, kPrimeCount> kPrimes = MakePrimes();
static_assert(kPrimes.front() == 32771);
static_assert(kPrimes.back() == 43541);

inline constexpr std::uint16_t kSeedStart = 0x5A17;
inline constexpr std::uint16_t kSeedMultiplier = 0xC3E1;
inline constexpr std::uint16_t kSeedIncrement = 0x2B9D;

[[nodiscard]] std::uint16_t Pass(std::string_view key, std::uint16_t seed, std::uint32_t pass) {
    std::uint32_t r = seed;
    for (const char ch : key) {
        const std::uint32_t c = static_cast<unsigned char>(ch);
        r = ((r ^ c) * kPrimes[(r + c) % kPrimeCount] + kPrimes[(4 * c + pass) % kPrimeCount]) & 0xFFFF;
    }
    return static_cast<std::uint16_t>(r);
}

} // namespace

ScrambleValues DeriveScrambleValues(std::string_view key) {
    if (key.empty()) return {};
    ScrambleValues v;
    const std::uint16_t start = Pass(key, kSeedStart, 0) & ScrambleSequence::kValueMask;
    v.start = start != 0 ? start : 1;
    v.multiplier = static_cast<std::uint16_t>((Pass(key, kSeedMultiplier, 1) & 0xFFFC) | 1);
    v.increment = static_cast<std::uint16_t>(Pass(key, kSeedIncrement, 2) | 1);
    return v;
}

} // namespace voq
