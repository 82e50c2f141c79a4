#include "entry/entry.h"

#include <unistd.h>

#include <exception>
#include <new>

#include "client/names.h"
#include "menus/menus.h"
#include "modules/modules.h"
#include "web/codecs.h"
#include "web/framing.h"

namespace vantry {
namespace {

// clang-format off
constexpr Target kDispatchTable[] = {
    {"MENU", mainMenu},
    {"LO", forcedLogout},
    {"NM", namespaceModule},
    {"UM", userModule},
    {"AM", areaModule},
    {"GM", groupModule},
    {"MM", memberModule},
    {"PM", privilegeModule},
};
// clang-format on

constexpr int kMaxPathWords = 5;

// A CGI process runs at the priority of the web server that starts it, the
// priority of a foreground server: there is nothing to raise, and so no
// failure to report, which as a line ahead of the header would spoil the
// response. The working directory is /tmp; nothing depends on it.
void startUp() {
  [[maybe_unused]] int ignored = ::chdir("/tmp");
}

void requireCredentials(ManagementRequest& rq) {
  std::optional<std::string> auth = rq.input.getEnv("HTTP_AUTHORIZATION");
  if (!auth || auth->empty()) deny(rq, "No Auth Info", 0);
}

void readForm(ManagementRequest& rq) {
  try {
    parseForm(rq.input, rq.formVars);
  } catch (const FormInputError& e) {
    fail(rq, e.message);
  }
}

void fixNamespace(ManagementRequest& rq) {
  std::optional<std::string_view> ns = rq.formVars.getFormVar("NS");
  rq.currentNamespace = ns ? std::string(*ns) : std::string(kSuperUser);
  rq.currentNamespaceUrl = urlEncode(rq.currentNamespace);
}

// Splits rq.pathInfo in place on "/" and gives the number of words found.
// The byte after each word becomes '\0', so that firstWordPrefix ends with
// the first word.
int splitPathInfo(ManagementRequest& rq) {
  std::string& text = rq.pathInfo;
  int words = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == '/') ++pos;
    if (pos == text.size()) break;
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    if (words == kMaxPathWords) return words + 1;
    rq.pathArgs[words++] = std::string_view(text).substr(pos, end - pos);
    if (end < text.size()) text[end] = '\0';
    pos = end + 1;
  }
  return words;
}

const Target* findTarget(std::string_view word) {
  for (const Target& target : kDispatchTable) {
    if (target.word == word) return &target;
  }
  return nullptr;
}

// The PATH_INFO text from its start to the end of its first word.
std::string_view firstWordPrefix(const ManagementRequest& rq) {
  std::string_view text = rq.pathInfo;
  return text.substr(0, text.find('\0'));
}

void dispatch(ManagementRequest& rq) {
  startUp();
  requireCredentials(rq);
  readForm(rq);
  fixNamespace(rq);

  std::optional<std::string> pathInfo = rq.input.getEnv("PATH_INFO");
  if (!pathInfo || pathInfo->empty() || *pathInfo == "/") {
    startPage(rq);
    return;
  }
  rq.pathInfo = *pathInfo;
  int words = splitPathInfo(rq);
  if (words > kMaxPathWords) fail(rq, "Bad option specification");
  if (words == 0) {
    startPage(rq);
    return;
  }
  if (const Target* target = findTarget(*rq.pathArgs[0])) {
    target->run(rq);
    return;
  }
  unknownTargetPage(rq, firstWordPrefix(rq));
}

}  // namespace

std::span<const Target> dispatchTable() {
  return kDispatchTable;
}

int runRequest(ManagementRequest& rq) {
  try {
    dispatch(rq);
    return 0;
  } catch (const EndRequest& end) {
    return end.status;
  } catch (const std::bad_alloc&) {
    errorPage(rq, "Out of memory!");
    return 1;
  } catch (const std::exception& e) {
    errorPage(rq, e.what());
    return 1;
  }
}

}  // namespace vantry
