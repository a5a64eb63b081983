// The seeded generator of every random choice: ChaCha with 12 rounds used as a stream of
// 32-bit words, and the per-thread source of fresh seeds.
#pragma once

#include <array>
#include <cstdint>

namespace velmoraine {

// ChaCha12 keyed by 256 bits, block counter from 0, zero nonce. Words are handed out in order
// from a buffer of four 64-byte blocks; a 64-bit draw is two consecutive words, low half first.
class Rng {
public:
    static constexpr std::size_t buffer_words = 64;

    // Key words taken as they are (little-endian order of the 32-byte key).
    explicit Rng(const std::array<std::uint32_t, 8>& key);

    // Key expanded from a 64-bit seed by the PCG-style expansion.
    [[nodiscard]] static Rng from_seed(std::uint64_t seed);

    // Generator of numbered stream `stream` of `seed`: the seed XOR stream times the golden ratio.
    [[nodiscard]] static Rng from_stream(std::uint64_t seed, std::uint64_t stream);

    [[nodiscard]] std::uint32_t next_u32() {
        if (index_ >= buffer_words) {
            refill();
        }
        return buffer_[index_++];
    }

    [[nodiscard]] std::uint64_t next_u64();

    // Skips `words` 32-bit words, as that many next_u32 calls would, without computing the
    // blocks in between.
    void discard(std::uint64_t words);

    // Uniform integer in [0, bound) for bound >= 1, without modulo bias.
    [[nodiscard]] std::uint64_t below(std::uint64_t bound);

private:
    void refill();

    std::array<std::uint32_t, 8> key_;
    std::uint64_t counter_ = 0;
    std::array<std::uint32_t, buffer_words> buffer_{};
    std::size_t index_ = buffer_words;
};

// The seed of stream `stream` of master seed `seed`.
[[nodiscard]] constexpr std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream) {
    return seed ^ (stream * 0x9E3779B97F4A7C15ULL);
}

// A fresh 64-bit seed from this thread's cryptographically strong source, which is seeded
// from the operating system and reseeded from it periodically.
[[nodiscard]] std::uint64_t fresh_seed();

}  // namespace velmoraine
