#include <gtest/gtest.h>

#include <rapidjson/document.h>

// The toolchain itself: 64-bit pointers and a JSON parse through the private RapidJSON copy.
TEST(Build, PointerWidthAndJson) {
    EXPECT_EQ(sizeof(void*), 8u);
    rapidjson::Document d;
    d.Parse("{\"type\":1}");
    ASSERT_FALSE(d.HasParseError());
    EXPECT_EQ(d["type"].GetInt(), 1);
}
