/*
 * Checks how values are escaped on their way into HTML, and which requests count as coming from
 * the site itself. The first test streams wrapped values into an Output and compares the text. The
 * second runs isSameSiteRequest() over a table of made-up environments, so no web server is
 * needed.
 */
#include "web/output.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "web/origin.h"
#include "web/request.h"

namespace vantry {
namespace {

// The auto parameter accepts whatever type html(), attr() and quotedAttr() return. A new Output
// for each call keeps earlier text out of the result.
std::string written(auto value) {
  Output out;
  out << value;
  return out.text();
}

TEST(Output, EscapesValuesForWhereTheyGo) {
  EXPECT_EQ(written(html("a<b>&\"c'")), "a&lt;b&gt;&amp;&quot;c'");
  // attr() leaves simple values bare and adds quotes where a blank, a quote, an angle bracket or
  // an apostrophe occurs, or where the value is empty. quotedAttr() escapes only, for use between
  // quotes already written.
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
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    bool allowed;
  } cases[] = {
      {{{"HTTP_HOST", "127.0.0.1:8080"}}, true},
      {{{"HTTP_ORIGIN", "http://127.0.0.1:8080"}, {"HTTP_HOST", "127.0.0.1:8080"}}, true},
      {{{"HTTP_ORIGIN", "http://evil.example"}, {"HTTP_HOST", "127.0.0.1:8080"}}, false},
      {{{"HTTP_REFERER", "http://127.0.0.1:8080/cgi-bin/vantry/UM?NS=x"},
        {"HTTP_HOST", "127.0.0.1:8080"}},
       true},
      {{{"HTTP_REFERER", "http://127.0.0.1:9090/form"}, {"HTTP_HOST", "127.0.0.1:8080"}}, false},
      {{{"HTTP_ORIGIN", "http://Example.org:80"}, {"HTTP_HOST", "example.org"}}, true},
      {{{"HTTP_ORIGIN", "https://example.org"}, {"HTTP_HOST", "example.org:443"}}, true},
      {{{"HTTP_ORIGIN", "null"}, {"HTTP_HOST", "example.org"}}, false},
      {{{"HTTP_ORIGIN", "http://example.org"}, {"HTTP_REFERER", "http://example.org/"}}, false},
      // The Origin decides over the Referer.
      {{{"HTTP_ORIGIN", "http://evil.example"},
        {"HTTP_REFERER", "http://example.org/"},
        {"HTTP_HOST", "example.org"}},
       false},
      // The browser's own word on where the request comes from.
      {{{"HTTP_SEC_FETCH_SITE", "cross-site"}, {"HTTP_HOST", "example.org"}}, false},
      {{{"HTTP_SEC_FETCH_SITE", "cross-site"},
        {"HTTP_ORIGIN", "http://example.org"},
        {"HTTP_HOST", "example.org"}},
       false},
      {{{"HTTP_SEC_FETCH_SITE", "same-origin"},
        {"HTTP_ORIGIN", "http://example.org"},
        {"HTTP_HOST", "example.org"}},
       true},
      // Over HTTPS, a page served by plain http is another site.
      {{{"HTTPS", "on"}, {"HTTP_ORIGIN", "http://example.org"}, {"HTTP_HOST", "example.org"}},
       false},
      {{{"REQUEST_SCHEME", "https"},
        {"HTTP_REFERER", "http://example.org/x"},
        {"HTTP_HOST", "example.org"}},
       false},
      {{{"HTTPS", "on"}, {"HTTP_ORIGIN", "https://example.org"}, {"HTTP_HOST", "example.org"}},
       true},
  };
  for (const auto& c : cases) {
    CgiInput input;
    // Replaces the environment lookup with the case's own map. A name that is absent gives
    // nullopt, which differs from a variable set to an empty string.
    input.getEnv = [&](const char* name) -> std::optional<std::string> {
      auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    std::string shown;
    for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
    EXPECT_EQ(isSameSiteRequest(input), c.allowed) << shown;
  }
}

}  // namespace
}  // namespace vantry
