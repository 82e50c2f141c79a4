// The CGI program: one request per process.
#include <unistd.h>

#include "entry/entry.h"

int main() {
  vantry::ManagementRequest rq(vantry::CgiInput::fromProcess());
  rq.out.streamTo(STDOUT_FILENO);
  int status = vantry::runRequest(rq);
  rq.out.flush();
  return status;
}
