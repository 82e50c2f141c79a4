/*
 * Feeds texts straight to scanForm and checks the fields it leaves in a FormVars: how pairs split
 * and decode, how repeated names join, in which order records stand and which input throws
 * FormInputError. The last test uses the FormVars setters without the scanner.
 */
#include "web/form.h"

#include <gtest/gtest.h>

#include <map>

namespace vantry {
namespace {

std::map<std::string, std::string> scanned(std::string_view text) {
  FormVars vars;
  scanForm(text, vars);
  std::map<std::string, std::string> result;
  // The map sorts by name, so record order is lost here and has its own test below.
  for (const FormVar& var : vars.records())
    result[var.name] = std::string(var.value.value_or("<null>"));
  return result;
}

using Fields = std::map<std::string, std::string>;

TEST(ScanForm, SplitsPairsByTheRules) {
  const struct {
    std::string text;
    Fields expected;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"uname=x&uname=y&uname=z", {{"uname", "x\x01y\x01z"}}},
      {"a=b=c", {{"a", "c"}}},
      {"a=1&b", {{"a", "1"}, {"b", ""}}},
      {"name=A%42+C", {{"name", "AB C"}}},
      {"A%42=x", {{"A%42", "x"}}},  // names are not decoded
      {"a=\\&b", {{"a", "&b"}}},    // a backslash protects & and =
      {"a\\=b=c", {{"a=b", "c"}}},
      {"a=\\%41", {{"a", "A"}}},  // but not a later percent code
      {"a=x\\", {{"a", "x"}}},    // a backslash at the end is dropped
      {"", {{"", ""}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}, {"", "\x01"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(scanned(c.text), c.expected) << c.text;
}

TEST(ScanForm, NewestNameFirst) {
  FormVars vars;
  scanForm("a=1&b=2&a=3", vars);
  ASSERT_EQ(vars.records().size(), 2u);
  // The second a joins the existing record instead of moving it, so b, created later, stays in
  // front.
  EXPECT_EQ(vars.records()[0].name, "b");
  EXPECT_EQ(vars.records()[1].name, "a");
  EXPECT_EQ(vars.getFormVar("a"),
            "1\x01"
            "3");
  EXPECT_EQ(vars.getFormVar("c"), std::nullopt);
}

TEST(ScanForm, RefusesWhatBreaksALimit) {
  // The first two texts are one byte over the longest name and value, 31 and 10239, which pass
  // below. The explicit length 5 keeps the bytes after the NUL.
  const std::string refused[] = {
      std::string(32, 'n') + "=v",
      "n=" + std::string(10240, 'v'),
      "n=a%00b",
      std::string("n\0m=v", 5),
  };
  for (const std::string& text : refused) {
    FormVars vars;
    EXPECT_THROW(scanForm(text, vars), FormInputError) << text.substr(0, 40);
  }
  FormVars vars;
  EXPECT_NO_THROW(scanForm(std::string(31, 'n') + "=" + std::string(10239, 'v'), vars));
}

TEST(FormVars, SetAndAdd) {
  FormVars vars;
  vars.setFormVar("a", std::nullopt);
  EXPECT_EQ(vars.getFormVar("a"), std::nullopt);
  // Adding to a null value stores x without a separator.
  vars.addFormVar("a", "x");
  EXPECT_EQ(vars.getFormVar("a"), "x");
  vars.addFormVar("a", "y");
  EXPECT_EQ(vars.getFormVar("a"), "x\x01y");
  vars.setFormVar("a", "z");
  EXPECT_EQ(vars.getFormVar("a"), "z");
  EXPECT_EQ(splitValues("x\x01y\x01"), (std::vector<std::string_view>{"x", "y", ""}));
}

}  // namespace
}  // namespace vantry
