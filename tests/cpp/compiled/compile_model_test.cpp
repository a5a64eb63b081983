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
// the build directory; the build step makes a "product" of mode 0751; the install step
// ("--install BINARY --config Release --prefix PREFIX") fills the prefix as a portable
// project's install does, and fails when asked to by the file "fail-install" beside it.
constexpr std::string_view fake_build_tool = R"sh(#!/bin/sh
if [ "$1" = "--install" ]; then
  grep -q 'INSTALL_RPATH "$ORIGIN/lib"' "$2/../CMakeLists.txt" || exit 5
  mkdir "$6/lib" && printf 'installed in %s' "$6" > "$6/velmoraine-embedded" || exit 4
  printf 'library' > "$6/lib/libarrow.so.2600"
  [ ! -e "$(dirname "$0")/fail-install" ]
  exit $?
fi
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
        {(dir / "no-such-cmake").string(), "build tool \"" + (dir / "no-such-cmake").string() +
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
    struct stat info{};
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

// A portable folder goes to an absent output or replaces an empty directory, whole: the
// build tool installs into a staged folder beside the output, and nothing else is left.
TEST_F(CompileModel, APortableFolderTakesAnAbsentOrEmptyOutput) {
    set_env("CMAKE", (dir / "fake-cmake").string());
    for (const bool empty_directory : {false, true}) {
        fs::remove_all(output());
        if (empty_directory) {
            fs::create_directory(output());
        }
        ASSERT_TRUE(compile_model(testing::regression_model(), output().string(),
                                  PredictorForm::portable_folder));
        EXPECT_EQ(entries(output()), (std::vector<std::string>{"lib", "velmoraine-embedded"}));
        EXPECT_EQ(entries(output() / "lib"), std::vector<std::string>{"libarrow.so.2600"});
        const std::string program = read_text(output() / "velmoraine-embedded");
        EXPECT_TRUE(program.starts_with("installed in " + (dir / "out").string() + "/.tmp"))
            << program;
        EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"predictor"});
        EXPECT_TRUE(entries(dir / "tmp").empty());
    }
}

// What is at the output stays as it was, and a failure leaves no staged folder behind.
TEST_F(CompileModel, APortableFolderNeverReplacesAFileOrAFullDirectory) {
    const std::string refused = "could not save \"" + output().string() +
                                "\": the output path exists and is not an empty directory";
    const struct {
        std::string name;
        std::string target;
        std::string message;
    } cases[] = {
        {"file", output().string(), refused},
        {"full directory", output().string(), refused},
        {"link to an empty directory", output().string(), refused},
        {"failed install", output().string(),
         "build tool failed to build the standalone predictor (exit status 1)"},
        {"missing parent", (dir / "absent" / "predictor").string(),
         "could not create predictor folder: No such file or directory"},
    };
    set_env("CMAKE", (dir / "fake-cmake").string());
    for (const auto& c : cases) {
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out" / "empty");
        if (c.name == "file") {
            write_text(output(), "old predictor");
        } else if (c.name == "full directory") {
            fs::create_directory(output());
            write_text(output() / "kept", "kept");
        } else if (c.name == "link to an empty directory") {
            fs::create_directory_symlink("empty", output());
        } else if (c.name == "failed install") {
            write_text(dir / "fail-install", "");
        }
        const std::vector<std::string> before = entries(dir / "out");
        const Status compiled =
            compile_model(testing::regression_model(), c.target, PredictorForm::portable_folder);
        fs::remove(dir / "fail-install");
        ASSERT_FALSE(compiled) << c.name;
        EXPECT_EQ(compiled.error().message, c.message) << c.name;
        EXPECT_EQ(entries(dir / "out"), before) << c.name;
        EXPECT_TRUE(entries(dir / "tmp").empty()) << c.name;
        if (c.name == "file") {
            EXPECT_EQ(read_text(output()), "old predictor");
        } else if (c.name == "full directory") {
            EXPECT_EQ(entries(output()), std::vector<std::string>{"kept"});
        }
    }
}

}  // namespace
}  // namespace velmoraine
