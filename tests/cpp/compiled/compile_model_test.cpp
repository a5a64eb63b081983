#include "compiled/compile_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../model/model_fixture.h"
#include "compiled_fixture.h"

namespace velmoraine {
namespace {

namespace fs = std::filesystem;

using testing::read_text;
using testing::write_text;

// A stand-in for CMake: the configure step checks the generated project and that it runs in
// the build directory; the build step makes a "product" of mode 0751.
constexpr std::string_view fake_build_tool = R"sh(#!/bin/sh
if [ "$1" = "--build" ]; then
  mkdir -p "$2/release" || exit 4
  printf 'product of %s' "$2" > "$2/release/velmoraine-embedded" || exit 4
  chmod 0751 "$2/release/velmoraine-embedded"
  exit $?
fi
[ "$1" = "-S" ] && [ "$(pwd -P)" = "$(cd "$2" && pwd -P)" ] || exit 3
[ -s "$2/model.vlm" ] && [ -s "$2/CMakeLists.txt" ] && [ -s "$2/src/main.cpp" ] || exit 3
)sh";

class CompileModel : public testing::ScratchDirectory {
protected:
    void SetUp() override {
        ScratchDirectory::SetUp();
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "out");
        set_env("TMPDIR", (dir / "tmp").string());
        write_text(dir / "fake-cmake", fake_build_tool);
        fs::permissions(dir / "fake-cmake", fs::perms::owner_all);
    }

    const fs::path output() const { return dir / "out" / "predictor"; }
};

TEST_F(CompileModel, AModelThatFailsValidationCreatesNoBuildDirectory) {
    SavedModel model = testing::regression_model();
    std::get<saved::Regression>(model.model).metadata.markers.pop_back();
    set_env("CMAKE", (dir / "fake-cmake").string());
    const Status compiled = compile_model(model, output().string());
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().message, "saved missing-value metadata has the wrong length");
    EXPECT_TRUE(entries(dir / "tmp").empty());
    EXPECT_TRUE(entries(dir / "out").empty());
}

TEST_F(CompileModel, BuildToolFailuresLeaveTheOutputAndNoBuildDirectory) {
    const struct {
        std::string tool;
        std::string message;
    } cases[] = {
        {"false", "build tool failed to build the standalone predictor (exit status 1)"},
        {(dir / "no-such-cmake").string(),
         "build tool \"" + (dir / "no-such-cmake").string() +
             "\" failed to run: No such file or directory"},
        {"velmoraine-no-such-program-in-path",
         "build tool \"velmoraine-no-such-program-in-path\" failed to run: No such file or "
         "directory"},
    };
    write_text(output(), "old predictor");
    for (const auto& c : cases) {
        set_env("CMAKE", c.tool);
        const Status compiled = compile_model(testing::regression_model(), output().string());
        ASSERT_FALSE(compiled) << c.tool;
        EXPECT_EQ(compiled.error().message, c.message);
        EXPECT_EQ(read_text(output()), "old predictor");
        EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"predictor"});
        EXPECT_TRUE(entries(dir / "tmp").empty()) << c.tool;
    }
}

TEST_F(CompileModel, TheProductReplacesTheOutputWithItsPermissionBits) {
    set_env("CMAKE", (dir / "fake-cmake").string());
    write_text(output(), "old predictor");
    ASSERT_TRUE(compile_model(testing::classification_model(), output().string()));
    const std::string first = read_text(output());
    EXPECT_TRUE(first.starts_with("product of " + (dir / "tmp").string() + "/.tmp")) << first;
    struct stat info {};
    ASSERT_EQ(::stat(output().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    ASSERT_TRUE(compile_model(testing::classification_model(), output().string()));
    // Each call has its own build directory, which the product names.
    EXPECT_NE(read_text(output()), first);
    EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"predictor"});
    EXPECT_TRUE(entries(dir / "tmp").empty());
}

TEST_F(CompileModel, ABareOutputNameIsWrittenInTheCurrentDirectory) {
    set_env("CMAKE", (dir / "fake-cmake").string());
    const fs::path was = fs::current_path();
    fs::current_path(dir / "out");
    const Status compiled = compile_model(testing::regression_model(), "predictor");
    fs::current_path(was);
    ASSERT_TRUE(compiled) << compiled.error().message;
    EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"predictor"});
}

TEST_F(CompileModel, AMissingOutputDirectoryFailsAfterTheBuildAndCleansUp) {
    set_env("CMAKE", (dir / "fake-cmake").string());
    const Status compiled =
        compile_model(testing::regression_model(), (dir / "absent" / "predictor").string());
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().message,
              "could not create executable output: No such file or directory");
    EXPECT_TRUE(entries(dir / "tmp").empty());
}

// A build tool that talks on both streams, as CMake and a compiler do, and ends with `status`.
std::string chatty_build_tool(int status) {
    return "#!/bin/sh\n"
           "echo \"-- Configuring done ($1)\"\n"
           "echo \"warning: unused variable\" >&2\n"
           "if [ \"$1\" = \"--build\" ]; then\n"
           "  mkdir -p \"$2/release\" && echo product > \"$2/release/velmoraine-embedded\"\n"
           "  exit " +
           std::to_string(status) + "\nfi\n";
}

// The tool's output stays in the build directory when the build succeeds, and is shown on
// standard error, both steps of it in order, when it fails.
TEST_F(CompileModel, TheToolsOutputIsShownOnlyWhenTheBuildFails) {
    for (const int status : {0, 2}) {
        write_text(dir / "chatty-cmake", chatty_build_tool(status));
        fs::permissions(dir / "chatty-cmake", fs::perms::owner_all);
        set_env("CMAKE", (dir / "chatty-cmake").string());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const Status compiled = compile_model(testing::regression_model(), output().string());
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "") << status;
        if (status == 0) {
            ASSERT_TRUE(compiled) << compiled.error().message;
            EXPECT_EQ(err, "");
        } else {
            ASSERT_FALSE(compiled);
            EXPECT_EQ(compiled.error().message,
                      "build tool failed to build the standalone predictor (exit status 2)");
            EXPECT_EQ(err,
                      "-- Configuring done (-S)\nwarning: unused variable\n"
                      "-- Configuring done (--build)\nwarning: unused variable\n");
        }
        EXPECT_TRUE(entries(dir / "tmp").empty()) << status;
    }
}

TEST_F(CompileModel, AnOutputPathThatIsADirectoryIsRefusedBeforeBuilding) {
    write_text(dir / "recording-cmake", "#!/bin/sh\ntouch \"" + (dir / "ran").string() + "\"\n");
    fs::permissions(dir / "recording-cmake", fs::perms::owner_all);
    set_env("CMAKE", (dir / "recording-cmake").string());
    const std::string target = (dir / "out").string();
    const Status compiled = compile_model(testing::regression_model(), target);
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().message,
              "could not save \"" + target + "\": the output path is a directory");
    EXPECT_FALSE(fs::exists(dir / "ran"));
    EXPECT_TRUE(entries(dir / "tmp").empty());
    EXPECT_TRUE(entries(dir / "out").empty());
}

}  // namespace
}  // namespace velmoraine
