// Writing a run-time text into a page without naming its context must not
// compile. Built once per CASE by run.sh: CASE 0 must compile, every other
// case must be refused by the compiler.
#include <string>
#include <string_view>

#include "web/output.h"

namespace {

[[maybe_unused]] void write(vantry::Output& out, const std::string& fromRequest,
                            std::string_view fromDatabase, const char* fromEnvironment) {
#if CASE == 0
  constexpr std::string_view kTitle = "User Management";
  constexpr vantry::Fixed kTable[] = {"add", "delete"};
  out << "<TD>" << kTitle << kTable[fromRequest.size() % 2] << vantry::html(fromRequest)
      << vantry::attr(fromDatabase) << vantry::quotedAttr(fromEnvironment)
      << vantry::urlComponent(fromRequest) << 42
      << vantry::raw(fromDatabase, "checked by the caller");
#elif CASE == 1
  out << fromRequest;
#elif CASE == 2
  out << fromDatabase;
#elif CASE == 3
  out << fromEnvironment;
#elif CASE == 4
  out << vantry::Fixed(fromDatabase);
#elif CASE == 5
  out << (fromRequest.empty() ? "a" : fromEnvironment);
#endif
}

}  // namespace
