#include "common/rng.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <random>

namespace velmoraine {
namespace {

constexpr int double_rounds = 6;

void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
    a += b;
    d ^= a;
    d = std::rotl(d, 16);
    c += d;
    b ^= c;
    b = std::rotl(b, 12);
    a += b;
    d ^= a;
    d = std::rotl(d, 8);
    c += d;
    b ^= c;
    b = std::rotl(b, 7);
}

void chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                  std::uint32_t* out) {
    const std::array<std::uint32_t, 16> input{0x61707865,
                                              0x3320646e,
                                              0x79622d32,
                                              0x6b206574,  // "expand 32-byte k"
                                              key[0],
                                              key[1],
                                              key[2],
                                              key[3],
                                              key[4],
                                              key[5],
                                              key[6],
                                              key[7],
                                              static_cast<std::uint32_t>(counter),
                                              static_cast<std::uint32_t>(counter >> 32),
                                              0,
                                              0};
    std::array<std::uint32_t, 16> x = input;
    for (int round = 0; round < double_rounds; ++round) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }
    for (std::size_t i = 0; i < 16; ++i) {
        out[i] = x[i] + input[i];
    }
}

std::array<std::uint32_t, 8> expand_seed(std::uint64_t state) {
    std::array<std::uint32_t, 8> key{};
    for (auto& word : key) {
        state = state * 6364136223846793005ULL + 11634580027462260723ULL;
        const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
        word = std::rotr(xorshifted, static_cast<int>(state >> 59));
    }
    return key;
}

}  // namespace

Rng::Rng(const std::array<std::uint32_t, 8>& key) : key_(key) {}

Rng Rng::from_seed(std::uint64_t seed) {
    return Rng(expand_seed(seed));
}

Rng Rng::from_stream(std::uint64_t seed, std::uint64_t stream) {
    return from_seed(stream_seed(seed, stream));
}

void Rng::refill() {
    for (std::size_t block = 0; block < buffer_words / 16; ++block) {
        chacha_block(key_, counter_++, buffer_.data() + block * 16);
    }
    index_ = 0;
}

void Rng::discard(std::uint64_t words) {
    const std::uint64_t buffered = buffer_words - index_;
    if (words <= buffered) {
        index_ += static_cast<std::size_t>(words);
        return;
    }
    words -= buffered;
    counter_ += words / buffer_words * (buffer_words / 16);
    refill();
    index_ = static_cast<std::size_t>(words % buffer_words);
}

std::uint64_t Rng::next_u64() {
    const std::uint64_t low = next_u32();
    const std::uint64_t high = next_u32();
    return low | (high << 32);
}

// Lemire's multiply-and-reject method ("Fast random integer generation in an interval",
// 2019): one multiplication per draw, and a rejection zone of bound's remainder makes every
// value equally likely. Bounds that fit 32 bits draw 32-bit words.
std::uint64_t Rng::below(std::uint64_t bound) {
    if (bound <= (std::uint64_t{1} << 32)) {
        const std::uint64_t threshold = ((std::uint64_t{1} << 32) - bound) % bound;
        while (true) {
            const std::uint64_t product = std::uint64_t{next_u32()} * bound;
            if ((product & 0xFFFFFFFFULL) >= threshold) {
                return product >> 32;
            }
        }
    }
    const std::uint64_t threshold = (0 - bound) % bound;
    while (true) {
        const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * bound;
        if (static_cast<std::uint64_t>(product) >= threshold) {
            return static_cast<std::uint64_t>(product >> 64);
        }
    }
}

namespace {

// The fresh-seed source: a ChaCha12 stream keyed from getrandom(), rekeyed from the operating
// system after every `reseed_after` draws so that a leaked state exposes little.
class SeedSource {
public:
    std::uint64_t next() {
        if (draws_ == 0) {
            rekey();
        }
        draws_ = (draws_ + 1) % reseed_after;
        return rng_.next_u64();
    }

private:
    static constexpr std::uint64_t reseed_after = 1u << 14;

    void rekey() {
        std::array<std::uint32_t, 8> key{};
        auto* bytes = reinterpret_cast<unsigned char*>(key.data());
        std::size_t filled = 0;
        while (filled < sizeof(key)) {
            const ssize_t got = getrandom(bytes + filled, sizeof(key) - filled, 0);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fill_from_device(key);
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        rng_ = Rng(key);
    }

    // Kernels without getrandom(): the same entropy through the standard device.
    static void fill_from_device(std::array<std::uint32_t, 8>& key) {
        std::random_device device;
        for (auto& word : key) {
            word = device();
        }
    }

    Rng rng_{std::array<std::uint32_t, 8>{}};
    std::uint64_t draws_ = 0;
};

}  // namespace

std::uint64_t fresh_seed() {
    thread_local SeedSource source;
    return source.next();
}

}  // namespace velmoraine
