#include "model/byte_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <vector>

namespace velmoraine {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteWriter, IntegersTakeTheirShortestForm) {
    const struct {
        std::uint64_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {3, {0x03}},
        {250, {0xFA}},
        {251, {0xFB, 0xFB, 0x00}},
        {300, {0xFB, 0x2C, 0x01}},
        {65535, {0xFB, 0xFF, 0xFF}},
        {65536, {0xFC, 0x00, 0x00, 0x01, 0x00}},
        {70000, {0xFC, 0x70, 0x11, 0x01, 0x00}},
        {4294967295u, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
        {4294967296u, {0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {std::numeric_limits<std::uint64_t>::max(),
         {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        ByteWriter out;
        out.varint(c.value);
        EXPECT_EQ(std::move(out).take(), c.bytes) << c.value;
    }
}

TEST(ByteWriter, ScalarsAndStrings) {
    ByteWriter out;
    out.f32(1.0f);
    out.boolean(true);
    out.string("0.1.1");
    out.string("");
    out.f32(std::bit_cast<float>(0x7FC00123u));  // a NaN payload is kept
    EXPECT_EQ(std::move(out).take(), (Bytes{0x00, 0x00, 0x80, 0x3F, 0x01, 0x05, 0x30, 0x2E, 0x31,
                                            0x2E, 0x31, 0x00, 0x23, 0x01, 0xC0, 0x7F}));
}

TEST(ByteWriter, ListsStartWithTheirCount) {
    const std::vector<std::uint64_t> none;
    const std::vector<std::uint64_t> many(251, 7);
    ByteWriter empty;
    empty.list(std::span(none), [](ByteWriter& w, std::uint64_t v) { w.varint(v); });
    EXPECT_EQ(std::move(empty).take(), Bytes{0x00});
    ByteWriter long_list;
    long_list.list(std::span(many), [](ByteWriter& w, std::uint64_t v) { w.varint(v); });
    const Bytes bytes = std::move(long_list).take();
    ASSERT_EQ(bytes.size(), 3u + 251u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0xFB, 0xFB, 0x00, 0x07}));
}

TEST(ByteWriter, RecordsTheFirstStringThatNoReaderWouldAccept) {
    ByteWriter out;
    out.string("fine");
    EXPECT_TRUE(out.fault().empty());
    out.string("\xC3");
    out.string("\xFF");
    EXPECT_EQ(out.fault(), "the string at byte 5 is not valid UTF-8");
}

// The same writes into an in-memory writer and into writers with small buffers.
void write_sample(ByteWriter& out) {
    const std::vector<std::uint64_t> counts = {1, 300, 70000, 4294967296u, 5};
    out.list(std::span(counts), [](ByteWriter& w, std::uint64_t v) { w.varint(v); });
    out.string("a string longer than any buffer below");
    out.f32(2.0f);
    out.word32(0xFFFFFFFFu);
    out.boolean(false);
    out.u8(9);
}

TEST(ByteWriter, ASinkReceivesTheSameBytesInBuffersOfAboutTheGivenSize) {
    const Bytes prefix = {0x56, 0x4C, 0x4D};
    ByteWriter whole(prefix);
    write_sample(whole);
    const Bytes expected = std::move(whole).take();
    for (const std::size_t buffer : {1u, 4u, 7u, 1u << 20}) {
        std::vector<Bytes> chunks;
        ByteWriter out(
            prefix,
            [&](std::span<const std::uint8_t> bytes) {
                chunks.emplace_back(bytes.begin(), bytes.end());
                return 0;
            },
            buffer);
        write_sample(out);
        EXPECT_EQ(out.size(), expected.size());
        EXPECT_EQ(out.finish(), 0);
        Bytes joined;
        for (const Bytes& chunk : chunks) {
            EXPECT_FALSE(chunk.empty());
            joined.insert(joined.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(joined, expected) << buffer;
        // Every chunk but the last is handed over as soon as the buffer fills: at most one
        // value (here the string, of 38 bytes) beyond it.
        for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
            EXPECT_GE(chunks[i].size(), buffer) << buffer;
            EXPECT_LT(chunks[i].size(), buffer + 39) << buffer;
        }
    }
}

TEST(ByteWriter, AfterAFailedSinkCallNothingMoreIsHandedOverAndFaultsStillCount) {
    int calls = 0;
    ByteWriter out(
        Bytes{},
        [&](std::span<const std::uint8_t>) {
            ++calls;
            return calls == 2 ? 28 : 0;  // ENOSPC on the second buffer
        },
        4);
    for (int i = 0; i < 5; ++i) {
        out.word32(7);
    }
    out.string("\xFF");
    EXPECT_EQ(out.finish(), 28);
    EXPECT_EQ(calls, 2);
    // Fault offsets count the bytes handed over, or dropped, before the string.
    EXPECT_EQ(out.fault(), "the string at byte 20 is not valid UTF-8");
    EXPECT_EQ(out.size(), 22u);
}

}  // namespace
}  // namespace velmoraine
