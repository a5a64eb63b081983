#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "model/saved_model.h"
#include "model_fixture.h"

namespace velmoraine {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class ModelFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmoraine-model-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Names of the directory's entries, sorted.
    [[nodiscard]] std::vector<std::string> entries(const fs::path& where) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(where)) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    fs::path dir;
};

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(ModelFile, SavesAtomicallyWithModeSixHundredAndLoadsBack) {
    const fs::path path = dir / "model.vlm";
    write_file(path, "an older file");
    ::chmod(path.c_str(), 0644);
    for (const SavedModel& model : {testing::regression_model(), testing::classification_model()}) {
        ASSERT_TRUE(model.save(path.string()));
        EXPECT_EQ(read_file(path), testing::bytes_of(model));
        EXPECT_EQ(entries(dir), std::vector<std::string>{"model.vlm"});
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        const Result<SavedModel> loaded = SavedModel::load(path.string());
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(testing::bytes_of(*loaded), testing::bytes_of(model));
        EXPECT_EQ(loaded->model.index(), model.model.index());
    }
}

TEST_F(ModelFile, ABareFileNameSavesInTheCurrentDirectoryAndLeavesNothingElse) {
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    const Status saved = testing::small_regression().save("model.bin");
    fs::current_path(before);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(entries(dir), std::vector<std::string>{"model.bin"});
}

TEST_F(ModelFile, AFailedSaveLeavesTheTargetAsItWasAndNoTemporaryFile) {
    const fs::path old_file = dir / "old.vlm";
    write_file(old_file, "old contents");
    const fs::path occupied = dir / "occupied";
    fs::create_directory(occupied);
    write_file(occupied / "inside", "kept");

    SavedModel invalid = testing::small_regression();
    testing::regression(invalid).forest.trees.clear();
    EXPECT_EQ(invalid.save(old_file.string()).error().message, "saved forest contains no trees");

    // The rename onto a non-empty directory fails after the bytes were written.
    const Status onto_directory = testing::small_regression().save(occupied.string());
    ASSERT_FALSE(onto_directory);
    const std::string prefix = "could not save \"" + occupied.string() + "\": ";
    EXPECT_EQ(onto_directory.error().message.rfind(prefix, 0), 0u)
        << onto_directory.error().message;
    EXPECT_EQ(entries(occupied), std::vector<std::string>{"inside"});

    const fs::path nowhere = dir / "none" / "m";
    const Status no_directory = testing::small_regression().save(nowhere.string());
    EXPECT_EQ(no_directory.error().message, "could not create model file \"" + nowhere.string() +
                                                "\": No such file or directory");

    EXPECT_EQ(read_file(old_file),
              (Bytes{'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}));
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"occupied", "old.vlm"}));
}

TEST_F(ModelFile, AWriteThatRunsOutOfSpaceLeavesTheOldFile) {
    const fs::path path = dir / "model.vlm";
    write_file(path, "old");
    // A file size limit makes the write fail part way, as a full disk would.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small{100, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status saved = testing::regression_model().save(path.string());
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message,
              "could not write model \"" + path.string() + "\": File too large");
    EXPECT_EQ(read_file(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"model.vlm"});
}

// A regression model whose file is nearly 2 MiB, larger than the save's buffer, so that the
// bytes reach the file in several writes.
SavedModel large_regression() {
    SavedModel model = testing::small_regression();
    std::vector<Tree>& trees = testing::regression(model).forest.trees;
    trees.assign(50'000, trees.front());
    return model;
}

TEST_F(ModelFile, AModelLargerThanTheBufferIsWrittenWholeAndLoadsBack) {
    const fs::path path = dir / "large.vlm";
    const SavedModel model = large_regression();
    const Bytes expected = testing::bytes_of(model);
    ASSERT_GT(expected.size(), 3u << 19);
    ASSERT_TRUE(model.save(path.string()));
    EXPECT_EQ(read_file(path), expected);
    Result<SavedModel> loaded = SavedModel::load(path.string());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(testing::regression(*loaded).forest.trees.size(), 50'000u);
}

// Saving borrows the parts where they are; what the file does not store, the out-of-bag
// results, plays no part.
TEST_F(ModelFile, AViewOfBorrowedPartsSavesTheStoredPartOnly) {
    SavedModel model = testing::regression_model();
    const Bytes expected = testing::bytes_of(model);
    saved::Regression& parts = testing::regression(model);
    parts.forest.oob = OobResults{{1.5f, 2.5f}, {3, 4}, {0, 1}};
    const ModelView view{view::Regression{parts.encoder, parts.forest, parts.metadata}};
    EXPECT_EQ(view.to_bytes(), expected);
    const fs::path path = dir / "view.vlm";
    ASSERT_TRUE(view.save(path.string()));
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(testing::regression(model).forest.oob->counts, (std::vector<std::uint32_t>{3, 4}));

    SavedModel classifier = testing::classification_model();
    saved::Classification& c = testing::classification(classifier);
    const std::vector<SavedValue> classes = c.classes;
    const ModelView class_view{view::Classification{c.encoder, c.forest, c.metadata, classes}};
    EXPECT_EQ(class_view.to_bytes(), testing::bytes_of(classifier));
}

TEST_F(ModelFile, AWriteThatFailsAfterSomeBuffersLeavesTheOldFile) {
    const fs::path path = dir / "model.vlm";
    write_file(path, "old");
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // The first buffer fits, a later one does not.
    const rlimit small{(3u << 20) / 2, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status saved = large_regression().save(path.string());
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message,
              "could not write model \"" + path.string() + "\": File too large");
    EXPECT_EQ(read_file(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"model.vlm"});
}

// A model that no reader would accept is reported as such, before any fault of the path or
// of the file, as when the whole file was encoded before being written.
TEST_F(ModelFile, AnEncodingFaultComesBeforeAFaultOfThePathOrTheFile) {
    SavedModel model = testing::small_regression();
    testing::regression(model).encoder.columns[0].name = "bad \xC0\xAF";
    const std::string fault = "could not encode model: the string at byte 16 is not valid UTF-8";
    const fs::path occupied = dir / "occupied";
    fs::create_directory(occupied);
    write_file(occupied / "inside", "kept");
    const std::string paths[] = {(dir / "model.vlm").string(), (dir / "none" / "m").string(),
                                 std::string("a\0b", 3), occupied.string()};
    for (const std::string& path : paths) {
        const Status saved = model.save(path);
        ASSERT_FALSE(saved) << path;
        EXPECT_EQ(saved.error().message, fault) << path;
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"occupied"});
}

TEST_F(ModelFile, LoadFailuresNameThePathQuoted) {
    const fs::path missing = dir / "no \"such\" file";
    EXPECT_EQ(
        SavedModel::load(missing.string()).error().message,
        "could not open \"" + dir.string() + "/no \\\"such\\\" file\": No such file or directory");
    EXPECT_EQ(SavedModel::load(dir.string()).error().message,
              "could not read \"" + dir.string() + "\": Is a directory");
    const fs::path short_file = dir / "short";
    write_file(short_file, "VLM");
    EXPECT_EQ(SavedModel::load(short_file.string()).error().message,
              "unsupported or malformed Velmoraine model");
    EXPECT_EQ(SavedModel::load(std::string("a\0b", 3)).error().message,
              "could not open \"a\\u0000b\": Invalid argument");
}

// Nothing but a regular file is read: a FIFO without a writer would block the load, and a
// device such as /dev/zero would be read until memory ran out.
TEST_F(ModelFile, LoadReadsOnlyRegularFiles) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = "/dev/zero";
    for (const std::string& path : {fifo.string(), zero}) {
        EXPECT_EQ(SavedModel::load(path).error().message,
                  "could not read \"" + path + "\": not a regular file");
    }
}

}  // namespace
}  // namespace velmoraine
