// What work of known memory footprint costs each thread when many threads run it at once:
// the control for tree_threads.cpp, whose trees take more processor time each when 15 grow
// at once. Each case runs on one thread alone and then on every thread at once, pinned, and
// prints the processor time per thread of both:
//
//   register      a xorshift loop that touches no memory
//   gather        three chains of dependent 16-lane AVX-512 gathers over a 64 KiB table per
//                 thread (the prediction walk's kind of step; only on x86-64 processors
//                 with AVX-512)
//   sort N KiB    blocks of 320 random 64-bit keys copied and sorted, then walked for runs of
//                 equal top bits, over a buffer of N KiB per thread (the shape of a node's
//                 key ranking and candidate walk)
//
// If the cache-resident sorts rise at once as much as the trees do, the trees' rise is the
// machine's (shared cores or caches of the host), not their own memory traffic. Every case
// runs alone `rounds` times one after the other and then at once as often, and prints the
// least and the most of each, and the least of the rounds' means at once: on a virtual
// machine whose cores the host shares with others, the same work's time moves from run to run
// and from core to core, and a one-core figure and an all-core figure taken a minute apart
// can differ by that alone.
//
//   g++ -std=c++23 -O2 benchmarks/core_contention.cpp -o /tmp/core_contention -lpthread
//   /tmp/core_contention [threads=15] [cpus=0-14] [alone cpu=13] [rounds=3]
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

std::atomic<std::uint64_t> sink{0};

constexpr std::size_t gather_case = ~std::size_t{0};

#if defined(__x86_64__)
// The gather case: compiled for AVX-512 on its own, so that the program needs no flags.
__attribute__((target("avx512f"))) std::uint64_t gather_chains(const int* table, long steps) {
    __m512i a = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i b = _mm512_add_epi32(a, _mm512_set1_epi32(100));
    __m512i c = _mm512_add_epi32(a, _mm512_set1_epi32(200));
    const __m512i zero = _mm512_setzero_si512();
    for (long i = 0; i < steps; ++i) {
        a = _mm512_mask_i32gather_epi32(zero, 0xFFFF, a, table, 4);
        b = _mm512_mask_i32gather_epi32(zero, 0xFFFF, b, table, 4);
        c = _mm512_mask_i32gather_epi32(zero, 0xFFFF, c, table, 4);
    }
    alignas(64) std::uint32_t lanes[16];
    _mm512_store_si512(lanes, _mm512_add_epi32(a, _mm512_add_epi32(b, c)));
    std::uint64_t sum = 0;
    for (const std::uint32_t lane : lanes) {
        sum += lane;
    }
    return sum;
}
#endif

// Processor seconds of one thread's run of the case: kib 0 is the register loop, gather_case
// the gathers.
double run_case(std::size_t kib, std::uint64_t seed) {
    std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
    std::uint64_t acc = 0;
    if (kib == gather_case) {
        std::vector<int> table(16384);  // 64 KiB: in the core's second-level cache
        for (int& entry : table) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            entry = static_cast<int>(x & 16383u);
        }
        const double start = thread_seconds();
#if defined(__x86_64__)
        sink += gather_chains(table.data(), 20'000'000);
#endif
        return thread_seconds() - start;
    }
    if (kib == 0) {
        const double start = thread_seconds();
        for (long i = 0; i < 400'000'000; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            acc += x;
        }
        sink += acc;
        return thread_seconds() - start;
    }
    constexpr std::size_t block = 320;
    const std::size_t n = kib * 1024 / 8 / 2;  // keys and their sorted copy
    std::vector<std::uint64_t> keys(n);
    std::vector<std::uint64_t> sorted(block + 1);
    for (std::uint64_t& key : keys) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        key = x;
    }
    // About 10^8 keys sorted whatever the buffer's size.
    const std::size_t passes = std::max<std::size_t>(1, 100'000'000 / n);
    const double start = thread_seconds();
    for (std::size_t pass = 0; pass < passes; ++pass) {
        for (std::size_t offset = 0; offset + block <= n; offset += block) {
            std::copy_n(keys.begin() + static_cast<std::ptrdiff_t>(offset), block, sorted.begin());
            std::sort(sorted.begin(), sorted.begin() + block);
            for (std::size_t i = 0; i + 1 < block; ++i) {
                acc += (sorted[i] >> 56) == (sorted[i + 1] >> 56);
            }
        }
    }
    sink += acc;
    return thread_seconds() - start;
}

std::vector<int> parse_cpus(const std::string& text) {
    std::vector<int> cpus;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t comma = text.find(',', pos);
        const std::string part = text.substr(pos, comma == std::string::npos ? comma : comma - pos);
        const std::size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int cpu = first; cpu <= last; ++cpu) {
            cpus.push_back(cpu);
        }
        pos = comma == std::string::npos ? text.size() : comma + 1;
    }
    return cpus;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::vector<int> cpus = parse_cpus(argc > 2 ? argv[2] : "0-14");
    const int alone_cpu = argc > 3 ? std::atoi(argv[3]) : 13;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    std::vector<std::size_t> cases = {0};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) {
        cases.push_back(gather_case);
    }
#endif
    cases.insert(cases.end(), {16, 256, 1024, 8192});
    for (const std::size_t kib : cases) {
        double alone_least = 1e300;
        double alone_most = 0.0;
        for (int round = 0; round < rounds; ++round) {
            double alone = 0.0;
            std::thread([&] {
                pin(alone_cpu);
                alone = run_case(kib, 1);
            }).join();
            alone_least = std::min(alone_least, alone);
            alone_most = std::max(alone_most, alone);
        }
        // Per thread at once: the least and most of any thread, and the least of the means.
        double least = 1e300;
        double most = 0.0;
        double mean_least = 1e300;
        for (int round = 0; round < rounds; ++round) {
            std::vector<double> times(static_cast<std::size_t>(threads));
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&, t] {
                    pin(cpus[static_cast<std::size_t>(t) % cpus.size()]);
                    times[static_cast<std::size_t>(t)] =
                        run_case(kib, static_cast<std::uint64_t>(t) + 1);
                });
            }
            for (std::thread& worker : workers) {
                worker.join();
            }
            double sum = 0.0;
            for (const double time : times) {
                sum += time;
                least = std::min(least, time);
                most = std::max(most, time);
            }
            mean_least = std::min(mean_least, sum / threads);
        }
        const std::string name = kib == 0             ? "register"
                                 : kib == gather_case ? "gather"
                                                      : "sort " + std::to_string(kib) + " KiB";
        std::printf(
            "%-14s alone %.3f to %.3f s, %d at once %.3f to %.3f s per thread, mean %.3f "
            "(x%.2f of the least alone)\n",
            name.c_str(), alone_least, alone_most, threads, least, most, mean_least,
            mean_least / alone_least);
    }
    return 0;
}
