#include "compiled/escaped_path.h"

#include <gtest/gtest.h>

#include <string>

#include "common/quote.h"
#include "compiled/build_tool.h"
#include "compiled_fixture.h"
#include "test_tools.h"

namespace velmoraine {
namespace {

using testing::read_text;
using testing::write_text;

struct Case {
    std::string path;
    std::string cmake;
    std::string assembler;
};

// Paths that break a naive quoting, each with its two escaped forms.
const Case cases[] = {
    {"/tmp/plain/model.vlm", R"("/tmp/plain/model.vlm")", R"("/tmp/plain/model.vlm")"},
    {"/with space/a b", R"("/with space/a b")", R"("/with space/a b")"},
    {"/q\"uote", R"("/q\"uote")", R"("/q\042uote")"},
    {"C:\\back\\slash\\", R"("C:\\back\\slash\\")", R"("C:\134back\134slash\134")"},
    {"/t\tn\nr\r", R"("/t\tn\nr\r")", R"("/t\011n\012r\015")"},
    {"/ctl\x01\x1f\x7f", "\"/ctl\x01\x1f\x7f\"", R"("/ctl\001\037\177")"},
    {"/bad\xff\xfe-utf8", "\"/bad\xff\xfe-utf8\"", R"("/bad\377\376-utf8")"},
    {"/caf\xc3\xa9", "\"/caf\xc3\xa9\"", R"("/caf\303\251")"},
    {"/${HOME}/$ENV{PATH}", R"("/\${HOME}/\$ENV{PATH}")", R"("/${HOME}/$ENV{PATH}")"},
    {"/$<CONFIG>/@x@", R"("/\$<CONFIG>/@x@")", R"("/$<CONFIG>/@x@")"},
    {"/a;b;", R"("/a;b;")", R"("/a;b;")"},
    {"/x)vlm\"/)\"", R"("/x)vlm\"/)\"")", R"("/x)vlm\042/)\042")"},
};

TEST(EscapedPath, EscapesEachSyntaxAsItsTableSays) {
    for (const Case& c : cases) {
        EXPECT_EQ(escaped_path(c.path, PathSyntax::cmake), c.cmake) << quoted_name(c.path);
        EXPECT_EQ(escaped_path(c.path, PathSyntax::assembler), c.assembler) << quoted_name(c.path);
    }
}

class EscapedPathInCMake : public testing::ScratchDirectory {};

// What CMake itself reads back from each escaped path is the path, byte for byte.
TEST_F(EscapedPathInCMake, CMakeReadsBackEveryPathUnchanged) {
    std::string script;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        script += "file(WRITE \"" + (dir / std::to_string(i)).string() + "\" " +
                  escaped_path(cases[i].path, PathSyntax::cmake) + ")\n";
    }
    write_text(dir / "read_back.cmake", script);
    ASSERT_TRUE(run_build_command({testing::cmake_command, "-P", "read_back.cmake"}, dir.string()));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(read_text(dir / std::to_string(i)), cases[i].path) << quoted_name(cases[i].path);
    }
}

}  // namespace
}  // namespace velmoraine
