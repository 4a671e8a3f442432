/*
 * Checks the strict JSON readers, the depth limit, member order, duplicate-key recording, the two
 * output forms and the sorted-object helpers. Most tests read text with read_json_text or
 * read_sorted_json_text and then check either acceptance or the text write_json_compact or
 * write_json_pretty produces. The plain reader keeps members in input order, while the sorted
 * reader and json_object_insert keep keys in byte order. Duplicate keys are refused everywhere
 * except in detail::read_json_text_keeping_duplicates, which records them instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <quorvanta/base/json.hpp>

namespace quorvanta::base {
namespace {

using namespace std::string_view_literals;

// Returns depth opening brackets followed by depth closing ones, so depth 3 gives "[[[]]]", an
// array nested exactly depth levels deep.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Each row goes through both readers, so every strictness rule must hold for ordered and sorted
// results alike.
TEST(ReadJsonText, AcceptsExactlyOneWellFormedValue) {
    struct Case {
        std::string_view input;
        bool accepted;
    };
    // Raw control bytes inside a string (tab, NUL) are refused while the escaped form of NUL is
    // accepted, and DEL passes as an ordinary character. A number outside the double range, as in
    // 1e400, is refused. Duplicate detection compares unescaped keys, and it reaches objects
    // nested inside arrays. Keys that differ only by case or by a trailing space are distinct.
    const Case cases[] = {
        {"1", true},
        {"null", true},
        {"-0", true},
        {"1e5", true},
        {" \t\r\n{\"a\": [1, 2, {}]} \t\r\n", true},
        {R"("\u0000")", true},
        {R"("\ud83d\ude00")", true},
        {"\"\x7F\"", true},
        {"\"\xF0\x9F\x98\x80\"", true},
        {"", false},
        {" ", false},
        {"{", false},
        {"[1,", false},
        {R"({"a":1)", false},
        {R"({"a":"b)", false},
        {"{} {}", false},
        {"{}x", false},
        {"1 2", false},
        {"[1,]", false},
        {"{'a':1}", false},
        {"01", false},
        {"1.", false},
        {"NaN", false},
        {"1e400", false},
        {"\f1", false},             // form feed is no JSON white space
        {"\u00A01", false},         // nor is a no-break space
        {"\xEF\xBB\xBF{}", false},  // byte-order mark
        {"// c\n1", false},
        {"/* c */1", false},
        {"1\0"sv, false},
        {"\"a\0b\""sv, false},
        {"\"\t\"", false},
        {R"("\ud800")", false},  // lone surrogate escapes
        {R"("\udc00")", false},
        {R"("\ud800\u0041")", false},
        {"\"\xC0\x80\"", false},      // overlong
        {"\"\xED\xA0\x80\"", false},  // encoded surrogate
        {"\"\xF0\x9F\x98\"", false},  // truncated four-byte character
        {"\"\xF4\x90\x80\x80\"", false},
        {"\xFF", false},
        {R"({"a":1,"a":1})", false},
        {R"({"a":1,"\u0061":2})", false},  // keys compare after unescaping
        {R"({"a":1,"A":2,"a ":3})", true},
        {R"([{"k":1},{"k":2,"j":{"x":0,"x":0}}])", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.input);
        // The error text is streamed only when the row is refused, so error() is called only on a
        // failed result.
        const auto json = read_json_text(row.input);
        EXPECT_EQ(json.has_value(), row.accepted) << (json ? "" : json.error());
        // The sorted reader is checked only for acceptance, not for its error text.
        EXPECT_EQ(read_sorted_json_text(row.input).has_value(), row.accepted);
    }
}

// Depth counts containers. A scalar needs 0 and "[]" needs 1. {"a":[{}]} is three levels and
// passes a limit of 3, while {"a":[{"b":[]}]} is four levels and is refused.
TEST(ReadJsonText, LimitsNestingDepth) {
    EXPECT_TRUE(read_json_text("5", 0));
    EXPECT_FALSE(read_json_text("[]", 0));
    EXPECT_TRUE(read_json_text(R"({"a":[{}]})", 3));
    EXPECT_FALSE(read_json_text(R"({"a":[{"b":[]}]})", 3));
    // The default limit itself is allowed, and one level past it is refused with an error that
    // mentions nesting.
    EXPECT_TRUE(read_json_text(nested_arrays(k_default_json_depth)));
    const auto too_deep = read_json_text(nested_arrays(k_default_json_depth + 1));
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().find("nesting"), std::string::npos);
    // Far past the limit the reader still stops cleanly.
    EXPECT_FALSE(read_json_text(std::string(1'000'000, '[')));
}

// Writing back the ordered reader's result reproduces the input exactly, including a value at the
// top of the unsigned 64-bit range and a fraction. The sorted reader moves "a" ahead of "b".
TEST(ReadJsonText, KeepsMemberOrderAndValues) {
    const auto json =
        read_json_text(R"({"b":1,"a":[true,null,"x\n",-7,18446744073709551615,0.5]})");
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(write_json_compact(*json),
              R"({"b":1,"a":[true,null,"x\n",-7,18446744073709551615,0.5]})");
    const auto sorted = read_sorted_json_text(R"({"b":1,"a":2})");
    ASSERT_TRUE(sorted);
    EXPECT_EQ(write_json_compact(*sorted), R"({"a":2,"b":1})");
    // Index "a", then element 2 of that array, gives the string with its escape already decoded
    // into a real newline.
    EXPECT_EQ((*json)["a"][2].get<std::string>(), "x\n");
}

// Builds one object with 100,000 distinct keys, "0":0 through "99999":99999, and reads it in one
// pass.
TEST(ReadJsonText, ReadsWideObjectsInLinearTime) {
    std::string text = "{";
    for (int i = 0; i < 100'000; ++i) {
        // The first member gets no leading comma: i = 0 appends "0":0 and i = 1 appends ,"1":1.
        text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += "}";
    const auto json = read_json_text(text);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->size(), 100'000u);
    // Dropping the closing brace and appending ,"99999":0} repeats the last key, which must still
    // be caught in an object this wide.
    EXPECT_FALSE(read_json_text(text.substr(0, text.size() - 1) + ",\"99999\":0}"));
}

// In this reader the last value of a key stays and each repeated key is recorded once, as an
// (object pointer, key) pair. Every earlier value goes into replaced in the order it appeared: for
// "a", that is 1 and then [4], while 5 stays. Paths use JSON Pointer escaping, "/" as ~1 and "~"
// as ~0, so the object in the first element of "x/~" is at /b/x~1~0/0. That inner "k" repeat is
// recorded even though its whole array is later replaced by 3.
TEST(ReadJsonTextKeepingDuplicates, LastValueWinsAndEveryRepeatIsRecorded) {
    detail::JsonDuplicateKeys duplicates;
    detail::JsonReplacedValues replaced;
    const auto json = detail::read_json_text_keeping_duplicates(
        R"({"a":1,"b":{"x/~":[{"k":1,"k":2}],"x/~":3},"a":[4],"a":5})", 16, duplicates, replaced);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(write_json_compact(*json), R"({"a":5,"b":{"x/~":3}})");
    const detail::JsonDuplicateKeys expected = {{"", "a"}, {"/b", "x/~"}, {"/b/x~1~0/0", "k"}};
    EXPECT_EQ(duplicates, expected);
    EXPECT_EQ(write_json_compact(Json(replaced.at({"", "a"}))), "[1,[4]]");
    // The replaced array is stored after its own duplicate was resolved, so it holds {"k":2}.
    EXPECT_EQ(write_json_compact(Json(replaced.at({"/b", "x/~"}))), R"([[{"k":2}]])");

    // The other strict rules still hold.
    detail::JsonDuplicateKeys ignored;
    // Keeping duplicates relaxes only that rule: a byte-order mark is still refused, and so is
    // [[]] under a depth limit of 1.
    EXPECT_FALSE(detail::read_json_text_keeping_duplicates("\xEF\xBB\xBF{}", 16, ignored));
    EXPECT_FALSE(detail::read_json_text_keeping_duplicates("[[]]", 1, ignored));
}

TEST(WriteJson, PrettyAndCompactForms) {
    const auto json = read_json_text(R"({"a":{},"b":[],"c":[1,{"d":"\u00e9\"\\\u0001"}]})");
    ASSERT_TRUE(json);
    EXPECT_EQ(write_json_compact(*json),
              "{\"a\":{},\"b\":[],\"c\":[1,{\"d\":\"\u00e9\\\"\\\\\\u0001\"}]}");
    EXPECT_EQ(write_json_pretty(*json),
              "{\n"
              "  \"a\": {},\n"
              "  \"b\": [],\n"
              "  \"c\": [\n"
              "    1,\n"
              "    {\n"
              "      \"d\": \"\u00e9\\\"\\\\\\u0001\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // Text that is not UTF-8 is written with replacement instead of failing.
    EXPECT_EQ(write_json_compact(Json("a\xFF")), "\"a\uFFFD\"");
}

// Keys are ordered by raw bytes, so "B" sorts before every lowercase key and the two-byte é sorts
// after all ASCII. Inserting "b" again replaces its value with 2 and still returns true.
TEST(JsonObjectHelpers, GetAndInsertInByteOrder) {
    SortedJson body;
    EXPECT_TRUE(json_object_insert(body, "b", SortedJson(1)));
    EXPECT_TRUE(json_object_insert(body, "ab", SortedJson("x")));
    EXPECT_TRUE(json_object_insert(body, "a", SortedJson(nullptr)));
    EXPECT_TRUE(json_object_insert(body, "B", SortedJson(true)));
    EXPECT_TRUE(json_object_insert(body, "\xC3\xA9", SortedJson(0)));
    EXPECT_TRUE(json_object_insert(body, "b", SortedJson(2)));
    EXPECT_EQ(write_json_compact(body),
              "{\"B\":true,\"a\":null,\"ab\":\"x\",\"b\":2,\"\xC3\xA9\":0}");

    // Inserting into a non-object returns false and leaves the value unchanged.
    SortedJson array = SortedJson::array();
    EXPECT_FALSE(json_object_insert(array, "a", SortedJson(1)));
    EXPECT_TRUE(array.empty());

    // json_object_get returns a pointer into the object, or null when the key is missing or the
    // value is not an object. It accepts both Json and SortedJson.
    ASSERT_NE(json_object_get(body, "ab"), nullptr);
    EXPECT_EQ(*json_object_get(body, "ab"), "x");
    EXPECT_EQ(json_object_get(body, "c"), nullptr);
    EXPECT_EQ(json_object_get(array, "a"), nullptr);
    EXPECT_EQ(json_object_get(Json("a"), "a"), nullptr);
}

}  // namespace
}  // namespace quorvanta::base
