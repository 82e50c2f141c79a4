// The CGI program: one request per process.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "entry/entry.h"

namespace {

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main() {
  vantry::Request rq(vantry::CgiInput::fromProcess());
  int status = vantry::runRequest(rq);
  writeAll(STDOUT_FILENO, rq.out.text());
  return status;
}
