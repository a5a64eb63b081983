#include "preprocessing/numeric_keys.h"

namespace velmoraine {
namespace {

// At most this many buckets: a table of 256 KiB, of which a column's rows touch only the
// buckets where their values lie.
constexpr std::uint32_t max_buckets = std::uint32_t{1} << 16;

}  // namespace

KeyIndex::KeyIndex(std::span<const std::uint32_t> keys) {
    keys_.reserve(keys.size() + window);
    keys_.assign(keys.begin(), keys.end());
    keys_.resize(keys.size() + window, 0xffffffffu);
    if (!keys.empty()) {
        base_ = keys.front();
        const std::uint32_t range = keys.back() - base_;
        while ((range >> shift_) >= max_buckets) {
            ++shift_;
        }
        last_bucket_ = range >> shift_;
    }
    first_.resize(std::size_t{last_bucket_} + 2);
    std::size_t k = 0;
    for (std::uint32_t b = 0; b <= last_bucket_; ++b) {
        while (k < keys.size() && ((keys[k] - base_) >> shift_) < b) {
            ++k;
        }
        first_[b] = static_cast<std::uint32_t>(k);
    }
    first_[std::size_t{last_bucket_} + 1] = static_cast<std::uint32_t>(keys.size());
}

}  // namespace velmoraine
