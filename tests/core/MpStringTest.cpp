/*
 * Checks gmpi_sdk::MpString both as a byte buffer and as an IString object. assign replaces the
 * old contents, and a count below one or a null source leaves the string empty. The stored bytes
 * keep embedded zeros and are followed by a terminator. addRef and release return a fixed 1, and
 * of the two identifiers tried only MP_IID_STRING is answered.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "InterfaceIds.h"
#include "MpString.h"

TEST(MpString, AssignReplacesAndEmptiesOnCountsBelowOne) {
    gmpi_sdk::MpString s;
    EXPECT_EQ(s.assign("hello", 5), gmpi::RESULT_OK);
    EXPECT_EQ(s.length(), 5);
    EXPECT_STREQ(s.bytes(), "hello");
    for (int32_t count : {0, -1}) {
        s.assign("x", 1);
        EXPECT_EQ(s.assign("ignored", count), gmpi::RESULT_OK);
        EXPECT_EQ(s.length(), 0);
        EXPECT_EQ(s.bytes()[0], '\0');
    }
    EXPECT_EQ(s.assign(nullptr, 3), gmpi::RESULT_OK);
    EXPECT_EQ(s.length(), 0);
}

TEST(MpString, KeepsEmbeddedZerosAndIsNeverCounted) {
    gmpi_sdk::MpString s;
    s.assign("a\0b", 3);
    EXPECT_EQ(s.length(), 3);
    // Comparing four bytes against a three-byte assign checks that a NUL terminator is written
    // after the stored bytes, even when one of those bytes is itself zero.
    EXPECT_EQ(std::memcmp(s.bytes(), "a\0b\0", 4), 0);
    EXPECT_EQ(s.addRef(), 1);
    EXPECT_EQ(s.release(), 1);
    void* out = nullptr;
    EXPECT_EQ(s.queryInterface(gmpi::MP_IID_STRING, &out), gmpi::RESULT_OK);
    EXPECT_EQ(out, static_cast<gmpi::IString*>(&s));
    EXPECT_EQ(s.queryInterface(gmpi::MP_IID_PLUGIN, &out), gmpi::RESULT_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
}
