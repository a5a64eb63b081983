// Each tree's own processor time and wall time when one thread grows trees alone and when
// many threads grow them at once, over the scaling benchmark's shape: 10^6 rows of 20
// features with 4096 codes each, samples of 40,000 rows drawn with replacement and the
// regression estimator's defaults. Every thread grows the same trees in both cases (seeds
// 0, 1, ...), so a rise of the processor time per tree at once is what the trees cost each
// other (memory traffic); wall time above processor time is time the threads were not
// running (the machine's other load). No thread pool is involved: plain threads call
// grow_tree directly.
//
//   cmake --build build/<dir> --target velmoraine_core
//   g++ -std=c++23 -O2 -Isrc benchmarks/tree_threads.cpp build/<dir>/libvelmoraine_core.a
//       -ltbb -o /tmp/tree_threads     (one line)
//   /tmp/tree_threads [threads=15] [trees per thread=1] [max depth, -1: none] [cpus]
//
// With a cpu list (such as 0-14, or 13 for one processor) the threads are pinned to it; the
// first case is always one thread growing all the trees in turn, the second all threads at
// once.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "forest/config.h"
#include "forest/encoded_data.h"
#include "tree/grow.h"

using namespace velmoraine;

namespace {

constexpr std::size_t n_rows = 1000000;
constexpr std::size_t n_features = 20;
constexpr std::uint32_t levels = 4096;

double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// splitmix64: a small deterministic source for the data.
std::uint64_t next(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

struct Data {
    std::vector<std::uint32_t> codes;
    std::vector<float> targets;
    std::vector<float> cutoffs;
    std::vector<std::uint64_t> offsets;
};

// Friedman #1 over codes read as values in [0, 1), with noise.
Data friedman() {
    Data data;
    data.codes.resize(n_rows * n_features);
    data.targets.resize(n_rows);
    std::uint64_t state = 1;
    for (std::size_t r = 0; r < n_rows; ++r) {
        std::uint32_t* row = data.codes.data() + r * n_features;
        for (std::size_t f = 0; f < n_features; ++f) {
            row[f] = static_cast<std::uint32_t>(next(state) % levels);
        }
        const auto x = [&](std::size_t f) { return static_cast<float>(row[f]) / levels; };
        const float noise = static_cast<float>(next(state) % 2000) / 1000.0f - 1.0f;
        data.targets[r] = 10.0f * std::sin(3.14159265f * x(0) * x(1)) +
                          20.0f * (x(2) - 0.5f) * (x(2) - 0.5f) + 10.0f * x(3) + 5.0f * x(4) +
                          noise;
    }
    data.cutoffs.resize(n_features * levels);
    data.offsets.resize(n_features + 1);
    for (std::size_t f = 0; f < n_features; ++f) {
        data.offsets[f + 1] = (f + 1) * levels;
        for (std::uint32_t l = 0; l < levels; ++l) {
            data.cutoffs[f * levels + l] = static_cast<float>(l);
        }
    }
    return data;
}

Config regression_defaults(int max_depth) {
    Config config;
    config.n_trees = 1;
    config.min_node_size = 8;
    config.bootstrap_max = 40000;
    config.replacement = true;
    config.max_node_samples = 320;
    config.split_prior_rows = 3.0f;
    config.cutoff_divisor = 10.0f;
    config.max_features = MaxFeatures{MaxFeatures::Fraction{0.9f}};
    if (max_depth >= 0) {
        config.max_depth = static_cast<std::uint64_t>(max_depth);
    }
    return config;
}

struct Timing {
    std::vector<double> processor;
    std::vector<double> wall;
};

// Grows trees seeds [0, threads * per_thread) on `threads` threads started together.
Timing grow_all(const EncodedData& data, const Config& config, int threads, int per_thread) {
    Timing timing;
    const auto trees = static_cast<std::size_t>(threads * per_thread);
    timing.processor.resize(trees);
    timing.wall.resize(trees);
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) {
            }
            for (int k = 0; k < per_thread; ++k) {
                const auto i = static_cast<std::size_t>(t * per_thread + k);
                const auto wall = std::chrono::steady_clock::now();
                const double processor = thread_seconds();
                if (!grow_tree(i, data, config, nullptr)) {
                    std::abort();
                }
                timing.processor[i] = thread_seconds() - processor;
                timing.wall[i] =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
            }
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    return timing;
}

double mean_ms(const std::vector<double>& values) {
    double sum = 0.0;
    for (const double value : values) {
        sum += value;
    }
    return sum / static_cast<double>(values.size()) * 1e3;
}

// Pins the process to the processors of a list such as "0-14" or "3,5".
void pin(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        const std::string part = list.substr(at, end - at);
        const std::size_t dash = part.find('-');
        const int low = std::stoi(part.substr(0, dash));
        const int high = dash == std::string::npos ? low : std::stoi(part.substr(dash + 1));
        for (int cpu = low; cpu <= high; ++cpu) {
            CPU_SET(cpu, &set);
        }
        at = end + 1;
    }
    sched_setaffinity(0, sizeof(set), &set);
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 15;
    const int per_thread = argc > 2 ? std::atoi(argv[2]) : 1;
    const int max_depth = argc > 3 ? std::atoi(argv[3]) : -1;
    const Data owned = friedman();
    const EncodedData data{row_major_view(owned.codes.data(), n_rows, n_features), owned.targets,
                           owned.cutoffs, owned.offsets, std::nullopt};
    const Config config = regression_defaults(max_depth);
    if (argc > 4) {
        pin(argv[4]);
    }
    const Timing alone = grow_all(data, config, 1, threads * per_thread);
    const Timing together = grow_all(data, config, threads, per_thread);
    std::printf(
        "%d trees%s: processor time per tree alone %.1f ms, %d threads at once %.1f ms "
        "(x%.2f); wall per tree at once %.1f ms\n",
        threads * per_thread,
        max_depth >= 0 ? (" cut at depth " + std::to_string(max_depth)).c_str() : "",
        mean_ms(alone.processor), threads, mean_ms(together.processor),
        mean_ms(together.processor) / mean_ms(alone.processor), mean_ms(together.wall));
    return 0;
}
