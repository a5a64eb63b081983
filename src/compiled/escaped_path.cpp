#include "compiled/escaped_path.h"

namespace velmoraine {
namespace {

void append_cmake(std::string& out, char c) {
    switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        // "${" and "$ENV{" would read a variable; a lone "$" needs no escape, but no
        // position is safer to leave unescaped than another.
        case '$':
            out += "\\$";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out.push_back(c);
    }
}

void append_assembler(std::string& out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
        out.push_back(c);
        return;
    }
    out.push_back('\\');
    out.push_back(static_cast<char>('0' + (byte >> 6)));
    out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
    out.push_back(static_cast<char>('0' + (byte & 7)));
}

}  // namespace

std::string escaped_path(std::string_view path, PathSyntax syntax) {
    std::string out = "\"";
    for (const char c : path) {
        if (syntax == PathSyntax::cmake) {
            append_cmake(out, c);
        } else {
            append_assembler(out, c);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace velmoraine
