// The generated predictor project: a CMake project "velmoraine-embedded" whose one program
// embeds a model file and hands it, with its command line, to run_embedded_predict.
//
//   <build dir>/CMakeLists.txt   the manifest: the program and its dependency on velmoraine
//   <build dir>/src/main.cpp     the program: the model's bytes and main()
//   <build dir>/model.vlm        the model file, assembled into the program when it is built
//   <build dir>/build/release/velmoraine-embedded   the product
//
// A portable project also installs the product into a folder that runs where it is copied:
//   velmoraine-embedded      the program, which looks for its libraries in lib/ first
//   lib/                     every shared library it needs but the C library's own
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace velmoraine {

// velmoraine built from its source directory, with the libarrow to link (both may be empty:
// the library then asks pyarrow through Python).
struct LibrarySource {
    std::string source_dir;
    std::string arrow_library;
    std::string arrow_include_dir;
};

// velmoraine 0.1.1 exactly, as a CMake package: its configuration directory when known,
// else wherever find_package looks.
struct LibraryPackage {
    std::string config_dir;
};

using LibraryDependency = std::variant<LibrarySource, LibraryPackage>;

// Where the build tool writes the project's build files, below the build directory.
inline constexpr std::string_view project_binary_dir = "build";

// The product, relative to the build directory.
inline constexpr std::string_view project_product = "build/release/velmoraine-embedded";

// What the project makes: the program alone, or a folder with the program and its libraries.
enum class PredictorForm { executable, portable_folder };

// The text of the CMakeLists.txt.
[[nodiscard]] std::string manifest_text(const LibraryDependency& dependency,
                                        PredictorForm form = PredictorForm::executable);

// The text of src/main.cpp, embedding the model file at the absolute path `model_path`.
[[nodiscard]] std::string main_source_text(std::string_view model_path);

}  // namespace velmoraine
