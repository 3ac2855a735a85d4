/*
 * Checks that QLSourceName drops .cpp but keeps the directory.
 */
#include <gtest/gtest.h>
#include "QLCore/QLException.h"
TEST(Smoke, Builds) { EXPECT_EQ(std::string(Quellora::QLSourceName("a/b.cpp")), "a/b"); }
