// The host's compact JSON text is byte for byte what jsoncpp's own writer gives with no indentation
// and non-ASCII escaped: every kind of value, escapes, bytes that are no UTF-8, and random trees.
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/envelope.h"
#include "host/host_response.h"

namespace {

// Compares kalohost::WriteCompactJson with jsoncpp's own writer, so the expected texts are
// computed rather than written by hand. JsoncppText is the one place that holds the reference
// settings, and a change there changes what the host's writer has to match. Chosen values and
// member names come first, then trees that RandomValue builds from a fixed seed. The last test
// turns to HostResponse and checks that keeping text instead of a tree leaves the envelope the
// same.
std::string JsoncppText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = false;
  return Json::writeString(builder, value);
}

// The pointer pair carries the length, so a NUL stays inside the text; a plain C string would end
// at it.
Json::Value Text(const std::string& bytes) { return Json::Value(bytes.data(), bytes.data() + bytes.size()); }

TEST(CompactJsonTest, WritesEachValueAsJsoncppDoes) {
  // JSON has no form for NaN or the infinities, so the host's writer must put in their place
  // exactly what jsoncpp does.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The malformed texts each break UTF-8 in another way, among them a sequence cut short, a stray
  // trail byte, an encoded surrogate and an overlong form. What counts is the same output as
  // jsoncpp, not that the input is refused.
  const Json::Value cases[] = {
      Json::Value(),
      Json::Value(true),
      Json::Value(false),
      Json::Value(0),
      Json::Value(-1),
      Json::Value(std::numeric_limits<Json::Int64>::min()),
      Json::Value(std::numeric_limits<Json::UInt64>::max()),
      Json::Value(4294967295u),
      Json::Value(0.0),
      Json::Value(-0.0),
      Json::Value(1.0),
      Json::Value(0.1),
      Json::Value(1e300),
      Json::Value(-2.5e-300),
      Json::Value(123456789012345678.0),
      Json::Value(nan),
      Json::Value(inf),
      Json::Value(-inf),
      Json::Value(""),
      Json::Value("plain / text"),
      Json::Value("quote \" backslash \\ tab \t line \n cr \r bs \b ff \f"),
      Text(std::string("nul \0 inside", 12)),
      Text("\x01\x1f\x7f"),
      Json::Value("J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x98\x80"),
      Text("\xc3"),
      Text("\x80"
           "a"),
      Text("\xe2\x82"),
      Text("\xed\xa0\x80"),
      Text("\xc0\xaf"),
      Text("\xf8\x88\x80\x80\x80"),
      Text("\xff\xfe"),
      Json::Value(Json::arrayValue),
      Json::Value(Json::objectValue),
  };
  for (const Json::Value& value : cases) {
    EXPECT_EQ(kalohost::WriteCompactJson(value), JsoncppText(value)) << JsoncppText(value);
  }
}

TEST(CompactJsonTest, WritesObjectsInJsoncppsOrderOfNames) {
  Json::Value object(Json::objectValue);
  object["success"] = true;
  object["data"] = Json::Value(Json::arrayValue);
  object["data"].append(1);
  object["data"].append("x");
  object["Zeta"] = Json::Value(Json::objectValue);
  object["a\"b"] = "\xc3\xa9";
  // The length goes with the name; cut at its NUL it would be just "n".
  object[std::string("n\0m", 3)] = 2;
  object["\xc3\xa9t\xc3\xa9"] = Json::Value();
  // The longer name is put in first, yet "a" must come out ahead of it, since a name sorts before
  // the longer ones it begins.
  object["ab"] = 1;
  object["a"] = 0;
  EXPECT_EQ(kalohost::WriteCompactJson(object), JsoncppText(object));
}

// Random trees of random bytes, deep and wide, each compared whole.
Json::Value RandomValue(std::mt19937* random, int depth) {
  // Kinds 6 and 7 nest. Beyond depth 3 only 0 to 5 are drawn, so values at depth 4 are leaves and
  // the recursion ends.
  std::uniform_int_distribution<int> kind(0, depth > 3 ? 5 : 7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 12);
  auto bytes = [&] {
    std::string text;
    // The length is drawn once, as the start value, and counted down; in the condition it would be
    // drawn anew on each pass.
    for (int i = length(*random); i > 0; --i) text.push_back(static_cast<char>(byte(*random)));
    return text;
  };
  switch (kind(*random)) {
    case 0:
      return Json::Value();
    case 1:
      return Json::Value(byte(*random) % 2 == 0);
    case 2:
      // The generator gives 0 to 4294967295, and taking off 2^31 shifts that to -2147483648 to
      // 2147483647. The cast to a signed type comes first so that small draws go negative instead
      // of wrapping.
      return Json::Value(
          static_cast<Json::Int64>(static_cast<Json::Int64>((*random)()) - (Json::Int64{1} << 31)));
    case 3:
      // The exponent runs from -128 to 127, so values range from tiny fractions to just under
      // 2^159, which a double still holds as finite.
      return Json::Value(std::ldexp(static_cast<double>((*random)()), byte(*random) - 128));
    case 4:
    case 5:
      return Text(bytes());
    case 6: {
      Json::Value array(Json::arrayValue);
      for (int i = length(*random); i > 0; --i) array.append(RandomValue(random, depth + 1));
      return array;
    }
    default: {
      Json::Value object(Json::objectValue);
      // Two equal names share one member, so an object can end up with fewer members than drawn. A
      // drawn length of 0 gives an empty name.
      for (int i = length(*random); i > 0; --i) object[bytes()] = RandomValue(random, depth + 1);
      return object;
    }
  }
}

TEST(CompactJsonTest, WritesRandomTreesAsJsoncppDoes) {
  // With a fixed seed, the tree number in a failure leads to the same tree on the next run with
  // the same standard library.
  std::mt19937 random(27);
  for (int i = 0; i < 2000; ++i) {
    const Json::Value value = RandomValue(&random, 0);
    const std::string expected = JsoncppText(value);
    ASSERT_EQ(kalohost::WriteCompactJson(value), expected) << "tree " << i;
  }
}

// A response that keeps only the text writes the same envelope as one that keeps the tree, whatever
// the handler set last.
TEST(CompactJsonTest, AResponseKeptAsTextWritesTheSameEnvelope) {
  using kalohost::HostResponse;
  Json::Value page(Json::objectValue);
  page["items"] = Json::Value(Json::arrayValue);
  page["items"].append(Text("who \xc3\xa9 \x80"));
  page["total"] = 1;
  static const struct {
    const char* name;
    std::vector<int> steps;  // 1: success with the page, 2: success with null, 3: error 117
  } cases[] = {
      {"nothing set", {}},
      {"success", {1}},
      {"success without data", {2}},
      {"error", {3}},
      {"error then success", {3, 1}},
      {"success then error", {1, 3}},
      {"success twice", {1, 2}},
  };
  for (const auto& c : cases) {
    HostResponse tree;
    HostResponse text(HostResponse::Keep::kText);
    // Both responses take the same steps, so a difference in the envelopes can come only from what
    // they keep. With no steps, their starting states are compared.
    for (HostResponse* response : {&tree, &text}) {
      for (int step : c.steps) {
        if (step == 1) response->SetSuccess(page);
        if (step == 2) response->SetSuccess(Json::Value());
        if (step == 3) response->SetError(117, Json::Value());
      }
    }
    EXPECT_EQ(kalohost::FormatEnvelope(text), kalohost::FormatEnvelope(tree)) << c.name;
    // No tree is kept, so data() is null even after a success with the page; code that reads
    // data() needs a response that keeps the tree.
    EXPECT_TRUE(text.data().isNull()) << c.name;
  }
  HostResponse text(HostResponse::Keep::kText);
  text.SetSuccess(page);
  // Two envelopes that were wrong in the same way would match each other, so this one is held
  // against a literal frame.
  EXPECT_EQ(kalohost::FormatEnvelope(text), "{\"success\":true,\"data\":" + JsoncppText(page) + "}");
}

}  // namespace
