/*
 * Pins down how JSON is written and read. EncodeAnswer is compared byte for byte, since escaping,
 * member order and the final newline are all part of its result. Incoming text goes through
 * DecodeBody, which yields a value or an error, and then through ReadMember, which puts one named
 * member into a typed variable. DecodeStringMap goes from text to a map of strings in one call.
 * Both readers are also given deeply nested input.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace kelvra;

TEST(JsonAnswer, EscapesLikeTheWireFormat) {
  Json j = Json::object();
  // "b" goes in before "a", so sorted output would fail the comparison below.
  j["b"] = "<a href=\"x\">&</a>";
  j["a"] = "linha\u2028sep";
  // The byte 0xFF never occurs in valid UTF-8; it comes out as EF BF BD, the encoding of U+FFFD.
  j["bad"] = std::string("\xff", 1);
  // Record order is kept, HTML characters are escaped, bad UTF-8 replaced, newline added.
  EXPECT_EQ(EncodeAnswer(j),
            "{\"b\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\",\"a\":\"linha\\u2028sep\","
            "\"bad\":\"\xef\xbf\xbd\"}\n");
  nlohmann::json m = {{"z", 1}, {"a", 2}};  // maps: sorted keys
  EXPECT_EQ(EncodeAnswer(m), "{\"a\":2,\"z\":1}\n");
  EXPECT_EQ(EncodeAnswer(Json(nullptr)), "null\n");
  EXPECT_EQ(EncodeAnswer(Json::array()), "[]\n");
}

TEST(JsonBody, DecodesOneValueAndReportsBadInput) {
  struct Case {
    const char* body;
    bool ok;
    const char* err_has;
  };
  const Case cases[] = {
      {"", false, "EOF"},
      {"   \n", false, "EOF"},
      {"{\"name\":\"x\"}", true, ""},
      {"{\"name\":\"x\"} trailing", true, ""},  // one value is read; the rest ignored
      {"{\"name\":", false, "parse error"},
      {"not json", false, "parse error"},
  };
  for (const auto& c : cases) {
    auto r = DecodeBody(c.body);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.body;
    if (!r) {
      EXPECT_NE(r.error().Text().find(c.err_has), std::string::npos) << r.error().Text();
    }
  }
}

TEST(JsonBody, ReadMemberKeepsZeroValuesAndRejectsWrongTypes) {
  auto j = *DecodeBody(R"({"name":"Projeto","dirs":["/a","/b"],"n":3,"flag":true,"nul":null,"num":5})");
  // Starting values show that a null or absent member counts as success and leaves the variable as
  // it was, so callers can set defaults beforehand.
  std::string name, nul = "kept", absent = "kept";
  std::vector<std::string> dirs;
  int64_t n = 0;
  bool flag = false;
  ASSERT_TRUE(ReadMember(j, "name", name));
  ASSERT_TRUE(ReadMember(j, "dirs", dirs));
  ASSERT_TRUE(ReadMember(j, "n", n));
  ASSERT_TRUE(ReadMember(j, "flag", flag));
  ASSERT_TRUE(ReadMember(j, "nul", nul));
  ASSERT_TRUE(ReadMember(j, "absent", absent));
  EXPECT_EQ(name, "Projeto");
  EXPECT_EQ(dirs, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(flag);
  EXPECT_EQ(nul, "kept");
  EXPECT_EQ(absent, "kept");

  std::string s;
  auto st = ReadMember(j, "num", s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "json: cannot unmarshal number into field \"num\" of type string");
  EXPECT_FALSE(ReadMember(j, "name", n));
  // An array decodes without error, so code that needs an object has to ask for it separately.
  EXPECT_FALSE(RequireObject(*DecodeBody("[1]")));
}

// Whole numbers that fit an int64 are read; anything else is refused, never
// wrapped ({"cols": 18446744073709551615} once read as -1) or cast out of range.
TEST(JsonBody, IntegerMembersWithinInt64) {
  // The value decides, not the spelling: "3.0" and "1e3" are whole and pass, "2.5" is not.
  // 9223372036854775808 is one past INT64_MAX, and 9.3e18 lies just above it as a floating-point
  // number; converting such a double to int64_t is undefined in C++, so the range has to be
  // checked first.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"3.0", 3},
      {"1e3", 1000},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"1e30", std::nullopt},
      {"-1e30", std::nullopt},
      {"9.3e18", std::nullopt},
      {"2.5", std::nullopt},
  };
  for (auto [text, want] : cases) {
    auto j = *DecodeBody(std::string("{\"a\":") + text + "}");
    int64_t got = 42;
    auto st = ReadMember(j, "a", got);
    EXPECT_EQ(static_cast<bool>(st), want.has_value()) << text;
    // A refused number must leave the 42 in place, which is why value_or falls back to the same
    // 42.
    EXPECT_EQ(got, want.value_or(42)) << text;
  }
}

TEST(JsonBody, StringMap) {
  auto m = DecodeStringMap(R"({"retention_days":"7","headless_adapter":"codex"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("retention_days"), "7");
  // A number is not turned into text: 7 is refused where "7" is read.
  EXPECT_FALSE(DecodeStringMap(R"({"retention_days":7})"));
  EXPECT_FALSE(DecodeStringMap(R"({"retention_days":null})"));  // every member must be a string
  EXPECT_FALSE(DecodeStringMap("[]"));
}

// Deep nesting once crashed the server (stack overflow while copying the
// value): it is refused before any value is built.
TEST(JsonBody, NestingDepthLimit) {
  auto nest = [](int depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  EXPECT_TRUE(kelvra::DecodeBody(nest(kelvra::kMaxJsonDepth)));
  // The second body is also malformed, with 120000 open brackets and a stray comma, yet must
  // report the nesting and not a parse error: the depth check comes first.
  for (const std::string& body :
       {nest(kelvra::kMaxJsonDepth + 1), std::string(120000, '[') + ",{\"a\":1}", "{\"a\":" + nest(300) + "}"}) {
    auto v = kelvra::DecodeBody(body);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Text(), "JSON aninhado demais");
    EXPECT_TRUE(v.error().Is(kelvra::ErrorKind::Invalid));
  }
  // Brackets inside strings (escaped quotes included) are text, not nesting.
  std::string in_string = "{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}";
  // The escaped quote sits between the two runs, so a scan that took it for the end of the string
  // would count the 1000 braces after it as nesting.
  EXPECT_TRUE(kelvra::DecodeBody(in_string));
  EXPECT_FALSE(kelvra::DecodeStringMap("{\"a\":" + nest(400, "\"x\"") + "}"));
}
