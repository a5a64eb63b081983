#include "compiled/project.h"

#include <gtest/gtest.h>

#include <string>

#include "compiled/build_info.h"
#include "compiled/build_tool.h"
#include "compiled_fixture.h"
#include "test_tools.h"

namespace velmoraine {
namespace {

namespace fs = std::filesystem;

using testing::read_text;
using testing::write_text;

// A directory name with every kind of byte a manifest must carry through CMake unchanged but
// a backslash, which add_subdirectory turns into a slash whatever the quoting.
const std::string awkward_name = "src ;\"q${HOME}$<CONFIG>\xff";

class Project : public testing::ScratchDirectory {
protected:
    // Configures the project whose manifest is `manifest`; true when CMake succeeds.
    bool configure(const std::string& manifest, const std::vector<std::string>& extra = {}) {
        fs::create_directories(dir / "project" / "src");
        write_text(dir / "project" / "CMakeLists.txt", manifest);
        write_text(dir / "project" / "src" / "main.cpp", "int main() {}\n");
        std::vector<std::string> command = {
            testing::cmake_command, "-S", "project", "-B", "project/build", "--log-level=ERROR"};
        command.insert(command.end(), extra.begin(), extra.end());
        return run_build_command(command, dir.string()).has_value();
    }
};

// A stand-in for the library: checks what the manifest set, then offers velmoraine::core.
constexpr std::string_view fake_library = R"(
if(VELMORAINE_BUILD_MODULE OR VELMORAINE_BUILD_TESTS)
  message(FATAL_ERROR "module or tests not off")
endif()
file(WRITE "${CMAKE_CURRENT_LIST_DIR}/../seen"
     "${VELMORAINE_ARROW_LIBRARY}|${VELMORAINE_ARROW_INCLUDE_DIR}")
add_library(fake_core INTERFACE)
add_library(velmoraine::core ALIAS fake_core)
)";

TEST_F(Project, ASourceDependencyReachesTheLibraryWithItsPathsUnchanged) {
    const fs::path source = dir / awkward_name;
    fs::create_directories(source);
    write_text(source / "CMakeLists.txt", fake_library);
    const LibrarySource dependency{source.string(), "/lib ;\"$x/libarrow.so.2600", "/inc${y}\\"};
    ASSERT_TRUE(configure(manifest_text(dependency)));
    EXPECT_EQ(read_text(dir / "seen"),
              dependency.arrow_library + "|" + dependency.arrow_include_dir);
}

TEST_F(Project, APackageDependencyAcceptsExactlyTheLibraryVersion) {
    const std::string version(library_version());
    const struct {
        std::string package_version;
        bool found;
    } cases[] = {{version, true}, {"0.1.2", false}, {"0.2.0", false}, {"1.0.0", false}};
    for (const auto& c : cases) {
        const fs::path package = dir / awkward_name / c.package_version;
        fs::create_directories(package);
        write_text(package / "velmoraineConfig.cmake",
                   "add_library(velmoraine::core INTERFACE IMPORTED)\n");
        write_text(package / "velmoraineConfigVersion.cmake",
                   "include(\"" + (dir / "version.cmake").string() + "\")\n");
        write_text(dir / "version.cmake",
                   "set(PACKAGE_VERSION " + c.package_version +
                       ")\n"
                       "if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)\n"
                       "  set(PACKAGE_VERSION_EXACT TRUE)\n"
                       "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
                       "endif()\n");
        fs::remove_all(dir / "project");
        EXPECT_EQ(configure(manifest_text(LibraryPackage{package.string()}),
                            {"-Dvelmoraine_DIR=" + package.string()}),
                  c.found)
            << c.package_version;
    }
}

TEST(ProjectManifest, DeclaresTheProgramAndTheLibrarysStandard) {
    const std::string manifest = manifest_text(LibraryPackage{});
    for (const std::string& line :
         {std::string("project(velmoraine-embedded VERSION 0.0.0 LANGUAGES CXX)"),
          "set(CMAKE_CXX_STANDARD " + std::string(library_cxx_standard()) + ")",
          std::string("add_executable(velmoraine-embedded src/main.cpp)")}) {
        EXPECT_NE(manifest.find(line + "\n"), std::string::npos) << line;
    }
    EXPECT_EQ(manifest.find("add_subdirectory"), std::string::npos);
}

// The portable rules on a program that needs a shared library of its own: the installed
// folder holds the program and, in lib/, that library and the C++ runtime under the names the
// program asks for, not the C library's; moved elsewhere, with the original library gone, it
// still runs.
TEST_F(Project, APortableInstallBringsTheLibrariesTheProgramNeeds) {
    fs::create_directories(dir / "libs");
    write_text(dir / "fake.cpp",
               "#include <string>\n"
               "int fake(int n) { return static_cast<int>(std::to_string(n).size()) - 1; }\n");
    ASSERT_TRUE(
        run_build_command({testing::cxx_compiler, "-shared", "-fPIC", "-Wl,-soname,libfake.so.1",
                           "fake.cpp", "-o", "libs/libfake.so.1.0"},
                          dir.string()));
    fs::create_symlink("libfake.so.1.0", dir / "libs" / "libfake.so.1");
    const fs::path source = dir / "library";
    fs::create_directories(source);
    write_text(source / "CMakeLists.txt",
               "add_library(fake_core INTERFACE)\n"
               "target_link_libraries(fake_core INTERFACE \"" +
                   (dir / "libs" / "libfake.so.1").string() +
                   "\")\n"
                   "add_library(velmoraine::core ALIAS fake_core)\n");
    ASSERT_TRUE(configure(
        manifest_text(LibrarySource{source.string(), "", ""}, PredictorForm::portable_folder),
        {"-DCMAKE_BUILD_TYPE=Release"}));
    write_text(dir / "project" / "src" / "main.cpp",
               "int fake(int);\nint main() { return fake(7); }\n");
    for (const auto& command : build_commands(testing::cmake_command, (dir / "project").string(),
                                              LibrarySource{}, (dir / "folder").string())) {
        if (command[1] != "-S") {
            ASSERT_TRUE(run_build_command(command, dir.string(), (dir / "log").string()))
                << read_text(dir / "log");
        }
    }
    const std::vector<std::string> libraries = entries(dir / "folder" / "lib");
    EXPECT_EQ(entries(dir / "folder"), (std::vector<std::string>{"lib", "velmoraine-embedded"}));
    for (const char* name : {"libfake.so.1", "libstdc++.so.6"}) {
        EXPECT_NE(std::ranges::find(libraries, name), libraries.end()) << name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "folder" / "lib" / name)));
    }
    for (const std::string& name : libraries) {
        EXPECT_FALSE(name.starts_with("libc.") || name.starts_with("libm.") ||
                     name.starts_with("ld-linux"))
            << name;
    }
    fs::remove_all(dir / "libs");
    fs::rename(dir / "folder", dir / "moved");
    EXPECT_TRUE(
        run_build_command({(dir / "moved" / "velmoraine-embedded").string()}, dir.string()));
}

// The main source compiles, and its object holds the model file's bytes, read from a path
// with quotes, backslashes, a line feed and a byte that is not UTF-8.
TEST_F(Project, TheMainSourceEmbedsTheModelFileFromAnyPath) {
    const fs::path model_dir = dir / "m \"q\\b\n)vlm\"\xfe";
    fs::create_directories(model_dir);
    const std::string model = "model bytes \x01\x02 that no compiler writes by itself";
    write_text(model_dir / "model.vlm", model);
    write_text(dir / "main.cpp", main_source_text((model_dir / "model.vlm").string()));
    const std::string include = "-I" + std::string(library_source_dir()) + "/src";
    ASSERT_TRUE(run_build_command(
        {testing::cxx_compiler, "-std=c++23", include, "-c", "main.cpp", "-o", "main.o"},
        dir.string()));
    EXPECT_NE(read_text(dir / "main.o").find(model), std::string::npos);
}

}  // namespace
}  // namespace velmoraine
