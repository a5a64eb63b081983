// Writes small valid Arrow IPC inputs for the fixed model of the Arrow input fuzz target into
// the directory given as the only argument: the file and the stream format, several batches
// with nulls, an empty batch, text as a dictionary, and the columns in another order.
#include <cstdio>
#include <string>
#include <vector>

#include <arrow/io/file.h>
#include <arrow/ipc/writer.h>

#include "../cpp/file/file_fixture.h"

namespace {

namespace vt = velmoraine::testing;
using Batches = std::vector<std::shared_ptr<arrow::RecordBatch>>;

bool write(const std::string& path, const Batches& batches, bool stream) {
    auto sink = arrow::io::FileOutputStream::Open(path);
    if (!sink.ok()) {
        return false;
    }
    const auto schema = batches.front()->schema();
    auto writer = stream ? arrow::ipc::MakeStreamWriter(*sink, schema)
                         : arrow::ipc::MakeFileWriter(*sink, schema);
    if (!writer.ok()) {
        return false;
    }
    for (const auto& batch : batches) {
        if (!(*writer)->WriteRecordBatch(*batch).ok()) {
            return false;
        }
    }
    return (*writer)->Close().ok() && (*sink)->Close().ok();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s directory\n", argv[0]);
        return 2;
    }
    const auto plain = vt::file_rows(5, 1).batch();
    const auto with_nulls = vt::batch({"x", "s"}, {vt::doubles({1.5, std::nullopt, -2.0, 4.0}),
                                                   vt::strings({"a", "b", std::nullopt, "c"})});
    const auto empty = vt::file_rows(0, 1).batch();
    const auto words = vt::strings({"a", "b", "c"});
    const auto dictionary = vt::batch({"s", "x"}, {vt::dictionary({0, 1, std::nullopt, 2}, words),
                                                   vt::doubles({0.5, 1.0, 2.0, std::nullopt})});
    const struct {
        const char* name;
        Batches batches;
    } seeds[] = {
        {"plain", {plain}},
        {"batches", {plain, empty, with_nulls, plain}},
        {"dictionary", {dictionary, dictionary}},
    };
    for (const auto& seed : seeds) {
        for (const bool stream : {false, true}) {
            const std::string path =
                std::string(argv[1]) + "/" + seed.name + (stream ? ".stream" : ".file");
            if (!write(path, seed.batches, stream)) {
                std::fprintf(stderr, "could not write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
