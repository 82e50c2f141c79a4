// Query texts: values of any bytes but NUL, formatted into templates of the
// kinds the program writes and translated for the engines, must always
// translate, come back unchanged and in order as parameters, and leave the
// statement as it is without them. Text that is no formatted query is refused cleanly or
// translated, never crashes the translator.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/dialect.h"
#include "client/query_text.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// One template of each statement kind and clause the program writes; 'n'
// marks a %d, 's' a %s, in the order of the template.
struct Template {
  std::string_view text;
  std::string_view kinds;
};

constexpr Template kTemplates[] = {
    {"select uname, full_name from users where namespace='%s' and uname='%s' order by uname", "ss"},
    {"select users.uname, users.full_name from users, group_members "
     "where group_members.group='%s' and group_members.namespace='%s' "
     "and users.namespace='%s' and users.uname=group_members.uname order by users.uname desc",
     "sss"},
    {"insert into area_acl (name,offset,group,acl,namespace)values('%s',%d,'%s','%s','%s')",
     "snsss"},
    {"update users set passwd='%s' where uname='%s' and namespace='%s' and passwd<>'%s'", "ssss"},
    {"update perms set level=%d where namespace='%s' and uname='%s'", "nss"},
    {"delete from group_members where namespace='%s' and uname='%s'", "ss"},
    {"select level from perms where uname='%s' and namespace='%s' for share", "ss"},
    {"select descr from groups where group='%s' and namespace='%s' for update", "ss"},
    {"insert into group_members(namespace,group,uname)values('%s','%s','%s') "
     "on conflict do nothing",
     "sss"},
};

std::string fill(std::string_view format, const std::vector<vantry::QueryValue>& v) {
  switch (v.size()) {
    case 2:
      return vantry::formatQueryText(format, {v[0], v[1]});
    case 3:
      return vantry::formatQueryText(format, {v[0], v[1], v[2]});
    case 4:
      return vantry::formatQueryText(format, {v[0], v[1], v[2], v[3]});
    case 5:
      return vantry::formatQueryText(format, {v[0], v[1], v[2], v[3], v[4]});
  }
  std::abort();
}

vantry::QueryParam asParam(const vantry::QueryValue& value) {
  if (const std::string_view* text = std::get_if<std::string_view>(&value.get())) {
    return std::string(*text);
  }
  return static_cast<std::int64_t>(std::get<long>(value.get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Template& chosen =
      kTemplates[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTemplates) - 1)];
  std::vector<std::string> texts;
  std::vector<vantry::QueryValue> values;
  std::vector<vantry::QueryValue> blanks;
  texts.reserve(chosen.kinds.size());
  for (char kind : chosen.kinds) {
    if (kind == 'n') {
      values.emplace_back(in.ConsumeIntegral<long>());
      blanks.emplace_back(0L);
    } else {
      texts.push_back(in.ConsumeRandomLengthString(512));
      values.emplace_back(texts.back());
      blanks.emplace_back("");
    }
  }
  std::string rest = in.ConsumeRemainingBytesAsString();

  std::string text = fill(chosen.text, values);
  std::string blank = fill(chosen.text, blanks);
  std::vector<vantry::QueryParam> expected;
  for (const vantry::QueryValue& value : values) expected.push_back(asParam(value));
  // No engine stores a NUL byte in text: such a value is refused, every
  // other one must pass.
  bool holdsNul = false;
  for (const std::string& t : texts) holdsNul = holdsNul || t.find('\0') != std::string::npos;
  for (char prefix : {'?', '$'}) {
    try {
      vantry::TranslatedQuery translated = vantry::translateQuery(text, prefix);
      require(!holdsNul);
      vantry::TranslatedQuery plain = vantry::translateQuery(blank, prefix);
      require(translated.sql == plain.sql);
      require(translated.rowLock == plain.rowLock);
      require(translated.params == expected);
    } catch (const vantry::DialectError&) {
      require(holdsNul);
    }
  }

  try {
    vantry::translateQuery(rest, '?');
  } catch (const vantry::DialectError& e) {
    require(!e.message.empty());
  }
  return 0;
}
