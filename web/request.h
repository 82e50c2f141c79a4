// The state of one CGI request: what it reads (its environment, its form
// input, the words of its PATH_INFO) and what it writes.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "web/form.h"
#include "web/output.h"

namespace vantry {

// Thrown to end the request; main() catches it, writes the output and exits
// with `status`. Every way out of a request goes through it.
struct EndRequest {
  int status;
  // The text of the error or access-denied page that ended it, when one did.
  std::optional<std::string> refusal = std::nullopt;
};

// Where the request reads its CGI environment and its body from. The default
// reads the process environment and standard input.
struct CgiInput {
  std::function<std::optional<std::string>(const char*)> getEnv;
  int bodyFd = 0;

  static CgiInput fromProcess();
};

struct Request {
  explicit Request(CgiInput input) : input(std::move(input)) {}

  CgiInput input;
  Output out;

  std::string currentNamespace;
  std::string currentNamespaceUrl;
  std::string pathInfo;  // PATH_INFO, split in place by the entry
  std::array<std::optional<std::string_view>, 5> pathArgs;
  bool headerPrinted = false;
  FormVars formVars;
};

}  // namespace vantry
