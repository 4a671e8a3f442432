/*
 * Tests Result, which holds either a value or an error. The helper half returns n / 2 for an even
 * n and an Unexpected "odd" error otherwise. The tests cover access and the value_or fallback,
 * moving out a move-only value, the void form that carries only an error, and equality.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <quorvanta/base/result.hpp>

namespace quorvanta::base {
namespace {

Result<int, std::string> half(int n) {
    if (n % 2 != 0) {
        return Unexpected(std::string("odd"));
    }
    return n / 2;
}

TEST(Result, HoldsValueOrError) {
    auto even = half(8);
    ASSERT_TRUE(even);
    EXPECT_EQ(*even, 4);
    EXPECT_EQ(even.value_or(-1), 4);

    auto odd = half(7);
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error(), "odd");
    EXPECT_EQ(odd.value_or(-1), -1);
}

TEST(Result, MovesOnlyTypesThrough) {
    Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(3);
    // Calling value() on an rvalue Result moves the unique_ptr out of it.
    std::unique_ptr<int> taken = std::move(r).value();
    EXPECT_EQ(*taken, 3);
}

TEST(Result, VoidSpecialisationCarriesOnlyErrors) {
    Result<void, std::string> ok;
    EXPECT_TRUE(ok);
    Result<void, std::string> failed = Unexpected(std::string("disk full"));
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), "disk full");
}

TEST(Result, ComparesByContent) {
    EXPECT_EQ(half(4), half(4));
    EXPECT_NE(half(4), half(6));
    // Two failures compare equal when their errors match: half(3) and half(5) both hold "odd".
    EXPECT_EQ(half(3), half(5));
}

}  // namespace
}  // namespace quorvanta::base
