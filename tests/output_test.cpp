#include "web/output.h"

#include <gtest/gtest.h>

#include "web/origin.h"
#include "web/request.h"

namespace vantry {
namespace {

std::string written(auto value) {
  Output out;
  out << value;
  return out.text();
}

TEST(Output, EscapesValuesForWhereTheyGo) {
  EXPECT_EQ(written(html("a<b>&\"c'")), "a&lt;b&gt;&amp;&quot;c'");
  EXPECT_EQ(written(attr("SuperUser")), "SuperUser");
  EXPECT_EQ(written(attr("/cgi-bin/vantry/UM?NS=a%26b")), "/cgi-bin/vantry/UM?NS=a%26b");
  EXPECT_EQ(written(attr("a b")), "\"a b\"");
  EXPECT_EQ(written(attr("x\"><script>")), "\"x&quot;&gt;&lt;script&gt;\"");
  EXPECT_EQ(written(attr("O'Brien")), "\"O'Brien\"");
  EXPECT_EQ(written(attr("")), "\"\"");
  EXPECT_EQ(written(quotedAttr("say \"hi\"")), "say &quot;hi&quot;");
  EXPECT_EQ(written(html("plain text 1")), "plain text 1");
}

TEST(Origin, ComparesTheSiteWithTheHost) {
  const struct {
    const char* origin;
    const char* referer;
    const char* host;
    bool allowed;
  } cases[] = {
      {nullptr, nullptr, "127.0.0.1:8080", true},
      {"http://127.0.0.1:8080", nullptr, "127.0.0.1:8080", true},
      {"http://evil.example", nullptr, "127.0.0.1:8080", false},
      {nullptr, "http://127.0.0.1:8080/cgi-bin/vantry/UM?NS=x", "127.0.0.1:8080", true},
      {nullptr, "http://127.0.0.1:9090/form", "127.0.0.1:8080", false},
      {"http://Example.org:80", nullptr, "example.org", true},
      {"https://example.org", nullptr, "example.org:443", true},
      {"null", nullptr, "example.org", false},
      {"http://example.org", "http://example.org/", nullptr, false},
      {"http://evil.example", "http://example.org/", "example.org", false},  // Origin decides
  };
  for (const auto& c : cases) {
    CgiInput input;
    input.getEnv = [&](const char* name) -> std::optional<std::string> {
      const char* value = std::string_view(name) == "HTTP_ORIGIN"    ? c.origin
                          : std::string_view(name) == "HTTP_REFERER" ? c.referer
                          : std::string_view(name) == "HTTP_HOST"    ? c.host
                                                                     : nullptr;
      if (!value) return std::nullopt;
      return std::string(value);
    };
    EXPECT_EQ(isSameSiteRequest(input), c.allowed)
        << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-");
  }
}

}  // namespace
}  // namespace vantry
