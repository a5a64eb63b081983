#include "file/file_format.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmoraine {
namespace {

// The extension is the file name's last dot and what follows, unless only dots come before
// it, as Python's os.path.splitext has it; case does not matter.
TEST(FileFormat, TheFileNamesExtensionAloneTellsTheFormats) {
    struct Case {
        const char* path;
        FileFormat input;
        std::optional<FileFormat> output;  // nothing: refused
    };
    const Case cases[] = {
        {"data.csv", FileFormat::csv, FileFormat::csv},
        {"data", FileFormat::csv, FileFormat::csv},
        {"dir.arrow/data", FileFormat::csv, FileFormat::csv},
        {"data.TXT", FileFormat::csv, FileFormat::csv},
        {"data.arrow", FileFormat::arrow, FileFormat::arrow},
        {"out.ARROW", FileFormat::arrow, FileFormat::arrow},
        {"x.Feather", FileFormat::arrow, FileFormat::arrow},
        {"a.b.arrow", FileFormat::arrow, FileFormat::arrow},
        {"data.parquet", FileFormat::parquet, FileFormat::parquet},
        {"dir/x.Parquet", FileFormat::parquet, FileFormat::parquet},
        {".arrow", FileFormat::csv, FileFormat::csv},
        {"dir/.arrow", FileFormat::csv, FileFormat::csv},
        {"..parquet", FileFormat::csv, FileFormat::csv},
        {"data.arrow.csv", FileFormat::csv, FileFormat::csv},
        {"data.json", FileFormat::csv, std::nullopt},
        {"data.", FileFormat::csv, std::nullopt},
        {"a.parquet.gz", FileFormat::csv, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(input_format(c.path), c.input) << c.path;
        const Result<FileFormat> output = output_format(c.path);
        EXPECT_EQ(output ? std::optional(*output) : std::nullopt, c.output) << c.path;
    }
}

TEST(FileFormat, AnOutputExtensionOfNoFormatIsNamedWithTheOnesThereAre) {
    const std::pair<const char*, const char*> cases[] = {
        {"out.JSON", ".JSON"},
        {"dir/out.", "."},
        {"out.xlsx", ".xlsx"},
    };
    for (const auto& [path, extension] : cases) {
        EXPECT_EQ(output_format(path).error().message,
                  std::string("cannot write a ") + extension +
                      " file: the output's extension must be one of .csv, .txt, .arrow, "
                      ".feather, .parquet (or none, for CSV)");
    }
}

}  // namespace
}  // namespace velmoraine
