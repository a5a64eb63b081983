#include "model/byte_reader.h"

#include <gtest/gtest.h>

namespace velmoraine {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteReader, AcceptsEveryIntegerFormThatFitsTheField) {
    const struct {
        Bytes bytes;
        std::uint64_t value;
    } cases[] = {
        {{0x07}, 7},
        {{0xFB, 0x07, 0x00}, 7},
        {{0xFC, 0x07, 0x00, 0x00, 0x00}, 7},
        {{0xFD, 0x07, 0, 0, 0, 0, 0, 0, 0}, 7},
        {{0xFC, 0x70, 0x11, 0x01, 0x00}, 70000},
        {{0xFD, 0, 0, 0, 0, 1, 0, 0, 0}, 4294967296u},
    };
    for (const auto& c : cases) {
        ByteReader in(c.bytes, 0);
        EXPECT_EQ(in.u64(), c.value);
        EXPECT_TRUE(in.ok()) << in.fault();
        EXPECT_EQ(in.remaining(), 0u);
    }
    const Bytes u32_max = {0xFC, 0xFF, 0xFF, 0xFF, 0xFF};
    ByteReader in(u32_max, 0);
    EXPECT_EQ(in.u32(), 4294967295u);
    EXPECT_TRUE(in.ok());
}

TEST(ByteReader, DescribesEachFaultWithItsFileOffset) {
    using Read = void (*)(ByteReader&);
    const struct {
        Bytes bytes;
        Read read;
        std::string fault;
    } cases[] = {
        {{}, [](ByteReader& r) { (void)r.u64(); }, "the input ends inside a value at byte 10"},
        {{0xFB, 0x01},
         [](ByteReader& r) { (void)r.u64(); },
         "the input ends inside a value at byte 10"},
        {{0xFE},
         [](ByteReader& r) { (void)r.u64(); },
         "the integer at byte 10 starts with the invalid byte 254"},
        {{0xFF},
         [](ByteReader& r) { (void)r.u32(); },
         "the integer at byte 10 starts with the invalid byte 255"},
        {{0xFD, 0x01, 0, 0, 0, 0, 0, 0, 0},
         [](ByteReader& r) { (void)r.u32(); },
         "the integer at byte 10 does not fit its 32-bit field"},
        {{0x02}, [](ByteReader& r) { (void)r.boolean(); }, "the bool at byte 10 is 2, not 0 or 1"},
        {{0x02},
         [](ByteReader& r) { (void)r.present(); },
         "the optional-value tag at byte 10 is 2, not 0 or 1"},
        {{0x03},
         [](ByteReader& r) { (void)r.variant(3, "an input column"); },
         "the variant index 3 at byte 10 is out of range for an input column"},
        {{0x02, 0xC3, 0x28},
         [](ByteReader& r) { (void)r.string(); },
         "the string at byte 10 is not valid UTF-8"},
        {{0x05, 'a', 'b'},
         [](ByteReader& r) { (void)r.string(); },
         "the string length 5 at byte 10 runs past the end of the input"},
        {{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         [](ByteReader& r) { (void)r.count(4); },
         "the list count 3 at byte 10 runs past the end of the input"},
        {{0x00, 0x00, 0x80},
         [](ByteReader& r) { (void)r.f32(); },
         "the input ends inside a value at byte 10"},
    };
    for (const auto& c : cases) {
        ByteReader in(c.bytes, 10);
        c.read(in);
        EXPECT_EQ(in.fault(), c.fault);
    }
}

TEST(ByteReader, KeepsTheFirstFaultAndReadsNothingAfterIt) {
    const Bytes bytes = {0x02, 0x05, 0x06};
    ByteReader in(bytes, 0);
    (void)in.boolean();
    EXPECT_EQ(in.u64(), 0u);
    EXPECT_EQ(in.remaining(), 2u);
    EXPECT_EQ(in.fault(), "the bool at byte 0 is 2, not 0 or 1");
}

TEST(ReadList, AHugeDeclaredCountFailsBeforeAnythingIsReserved) {
    // 2^60 strings declared in a dozen bytes: the count is refused, not reserved.
    Bytes bytes = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x00, 0x00};
    ByteReader in(bytes, 0);
    const auto strings = read_list<std::string>(in, 1, [](ByteReader& r) { return r.string(); });
    EXPECT_TRUE(strings.empty());
    EXPECT_EQ(strings.capacity(), 0u);
    EXPECT_EQ(in.fault(),
              "the list count 1152921504606846976 at byte 0 runs past the end of the input");
}

TEST(ReadList, ReservesAtMostOneMebibyteUpFront) {
    // Three million one-byte elements fit the input; the first one fails to decode, so the
    // capacity shows what was reserved from the count alone.
    Bytes bytes = {0xFC, 0xC0, 0xC6, 0x2D, 0x00};
    bytes.resize(bytes.size() + 3'000'000, 0x01);
    ByteReader in(bytes, 0);
    const std::vector<std::uint64_t> values = read_list<std::uint64_t>(in, 1, [](ByteReader& r) {
        r.fail("stop");
        return std::uint64_t{0};
    });
    EXPECT_EQ(in.fault(), "stop");
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(values.capacity(), max_list_reservation / sizeof(std::uint64_t));
}

}  // namespace
}  // namespace velmoraine
