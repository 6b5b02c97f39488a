/*
 * Tests the property-list reader and writer at their nesting limit and with NUL characters.
 * Helpers build XML text and binary bytes nested to a chosen depth, plus the matching rt list. A
 * list at the limit reads back from both formats and from the writer's own output. One level more,
 * a huge depth or a self-holding array each raises PropertyListError with the source name in its
 * message.
 */
#include "platform/property_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::PropertyListError;
using rt::Value;

// Writes every opening tag and then every closing tag, so containers gives that many nested arrays
// inside the plist element.
std::string xml_nested(std::size_t containers) {
  std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (std::size_t i = 0; i < containers; ++i) text += "<array>";
  for (std::size_t i = 0; i < containers; ++i) text += "</array>";
  return text + "</plist>";
}

// Appends the low width bytes of value, most significant first; 0x0102 at width 4 becomes 00 00 01
// 02.
void append_big_endian(std::string& out, std::uint64_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

// A binary property list of arrays of one item nested `containers` deep; with `cycle`, one array
// that holds itself.
std::string binary_nested(std::size_t containers, bool cycle = false) {
  // Each object but the last is a one-item array referring by index to the next. With containers
  // 2, the objects sit at offsets 8 and 13 and the table starts at 14. With cycle and containers
  // 2, there is one object that refers to index 0, itself.
  std::string bytes = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i + 1 < containers; ++i) {
    offsets.push_back(bytes.size());
    bytes += '\xA1';
    append_big_endian(bytes, cycle ? i : i + 1, 4);
  }
  if (!cycle) {
    offsets.push_back(bytes.size());
    bytes += '\xA0';
  }
  const std::uint64_t table = bytes.size();
  for (const std::uint64_t offset : offsets) append_big_endian(bytes, offset, 4);
  // The trailer as the binary format lays it out: six zero bytes, offset and reference widths of
  // 4, the object count, top object 0, then the table's offset.
  bytes += std::string(6, '\0') + '\x04' + '\x04';
  append_big_endian(bytes, offsets.size(), 8);
  append_big_endian(bytes, 0, 8);
  append_big_endian(bytes, table, 8);
  return bytes;
}

// Depth 1 is one empty list; each turn of the loop wraps one more level, so the count means the
// same as in xml_nested.
Value nested_lists(std::size_t containers) {
  Value value = rt::list();
  for (std::size_t i = 1; i < containers; ++i) value = rt::list({value});
  return value;
}

TEST(PropertyListTest, NestingUpToTheLimitReadsAndDeeperIsRefusedWithoutExhaustingTheStack) {
  const std::size_t limit = platform::property_list_max_depth;
  EXPECT_EQ(platform::parse_property_list(xml_nested(limit), "xml"), nested_lists(limit));
  EXPECT_EQ(platform::parse_property_list(binary_nested(limit), "binary"), nested_lists(limit));
  EXPECT_EQ(platform::parse_property_list(platform::xml_property_list(nested_lists(limit)), "written"),
            nested_lists(limit));

  const struct {
    const char* name;
    std::string bytes;
  } too_deep[] = {{"xml, one more", xml_nested(limit + 1)},
                  {"xml, a million", xml_nested(1000000)},
                  {"binary, one more", binary_nested(limit + 1)},
                  {"binary, two hundred thousand", binary_nested(200000)},
                  {"binary, an array holding itself", binary_nested(2, true)}};
  // Each case must throw, and its message must start with its name followed by the limit.
  for (const auto& c : too_deep) {
    try {
      platform::parse_property_list(c.bytes, c.name);
      ADD_FAILURE() << "no error for " << c.name;
    } catch (const PropertyListError& e) {
      EXPECT_EQ(e.what(), std::string(c.name) + ": nested deeper than " + std::to_string(limit) + " levels");
    }
  }
  // The writer refuses a value one level too deep as well, rather than producing text the reader
  // would reject.
  EXPECT_THROW(platform::xml_property_list(nested_lists(limit + 1)), PropertyListError);
}

TEST(PropertyListTest, TextsKeepANulAndKeysMayNotHoldOne) {
  const std::string with_nul("a\0b", 3);
  const Value value = rt::dict({{"text", with_nul}, {"symbol", rt::Symbol(with_nul)}, {"plain", "<&>"}});
  // The symbol comes back as a plain string holding the same three characters, NUL included.
  EXPECT_EQ(platform::parse_property_list(platform::xml_property_list(value), "written"),
            Value(rt::dict({{"text", with_nul}, {"symbol", with_nul}, {"plain", "<&>"}})));
  // A NUL may sit in a value but not in a key, and the writer raises on it.
  EXPECT_THROW(platform::xml_property_list(rt::dict({{with_nul, 1}})), PropertyListError);
}

}  // namespace
