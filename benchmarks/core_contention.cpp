// What work of known memory footprint costs each thread when many threads run it at once:
// the control for tree_threads.cpp, whose trees take more processor time each when 15 grow
// at once. Each case runs once on one thread alone and then on every thread at once, pinned,
// and prints the processor time per thread of both:
//
//   register      a xorshift loop that touches no memory
//   sort N KiB    blocks of 320 random 64-bit keys copied and sorted, then walked for runs of
//                 equal top bits, over a buffer of N KiB per thread (the shape of a node's
//                 key ranking and candidate walk)
//
// If the cache-resident sorts rise at once as much as the trees do, the trees' rise is the
// machine's (shared cores or caches of the host), not their own memory traffic.
//
//   g++ -std=c++23 -O2 benchmarks/core_contention.cpp -o /tmp/core_contention -lpthread
//   /tmp/core_contention [threads=15] [cpus=0-14] [alone cpu=13]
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

// Processor seconds of one thread's run of the case: kib 0 is the register loop.
double run_case(std::size_t kib, std::uint64_t seed) {
    std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
    std::uint64_t acc = 0;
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
    for (const std::size_t kib : {std::size_t{0}, std::size_t{16}, std::size_t{256},
                                  std::size_t{1024}, std::size_t{8192}}) {
        double alone = 0.0;
        std::thread([&] {
            pin(alone_cpu);
            alone = run_case(kib, 1);
        }).join();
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
        }
        const double together = sum / threads;
        const std::string name = kib == 0 ? "register" : "sort " + std::to_string(kib) + " KiB";
        std::printf("%-14s alone %.3f s, %d at once %.3f s per thread (x%.2f)\n", name.c_str(),
                    alone, threads, together, together / alone);
    }
    return 0;
}
