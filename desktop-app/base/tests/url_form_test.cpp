// application/x-www-form-urlencoded: the parser and the serializer.

#include <gtest/gtest.h>

#include <quorvanta/base/url.hpp>

namespace quorvanta::base {
namespace {

TEST(FormUrlencoded, SerializesPairs) {
    EXPECT_EQ(serialize_query_pairs({{"device", "Front Desk PC #2"}}), "device=Front+Desk+PC+%232");
}

}  // namespace
}  // namespace quorvanta::base
