// Fuzz target for the Parquet input of file prediction: whatever the bytes of the input file,
// predicting it with a small fixed classification model ends with an output file or with a
// ForestError, never a crash, and leaves no output behind on failure.
//
// Build and run beside the Arrow input's target (see arrow_input_fuzz.cpp):
//   cmake --build build/fuzz --target parquet_input_fuzz parquet_seed_files
//   build/fuzz/parquet_seed_files build/fuzz/parquet_seeds
//   build/fuzz/parquet_input_fuzz -max_total_time=30 -rss_limit_mb=2048 \
//       build/fuzz/parquet_corpus build/fuzz/parquet_seeds tests/fuzz/parquet_regressions
// (the last directory keeps the inputs that once failed it).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "../cpp/file/file_fixture.h"
#include "file/predict_file.h"

namespace {

struct Fixture {
    velmoraine::SavedModel model = velmoraine::testing::file_model(true);
    velmoraine::testing::TempDir dir;
    std::string input = dir.file("in.parquet");
    std::string output = dir.file("out.arrow");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Fixture fixture;
    velmoraine::testing::write_file(fixture.input,
                                    std::string_view(reinterpret_cast<const char*>(data), size));
    std::filesystem::remove(fixture.output);
    // Batches of 3 rows put batch boundaries inside the row groups of the seeds.
    const velmoraine::Status status =
        velmoraine::predict_file(fixture.model, fixture.input, fixture.output, 3, false);
    if (!status && (status.error().message.empty() || std::filesystem::exists(fixture.output))) {
        __builtin_trap();
    }
    return 0;
}
