// vantry-account: the self-service page of a namespace's users, a CGI
// program; one request per process.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "account/account.h"

namespace {

constexpr const char* kHelp =
    "usage: vantry-account            (run by the web server as a CGI program)\n"
    "       vantry-account --help | --version\n"
    "The self-service page of the users of one namespace: the web server names\n"
    "the namespace in VANTRY_NAMESPACE and passes the Authorization header. The\n"
    "database is the one named in the configuration file ($KELVO_CONF, default\n"
    "/etc/kelvo.conf); new passwords are hashed with its [vantry] password_scheme\n"
    "and must have at least min_password_length characters (default 10).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    // An option counts only when it stands alone: `--version --help` gives argc 3, so both tests
    // fail and the usage text goes to stderr with status 2.
    if (std::strcmp(argv[1], "--version") == 0 && argc == 2) {
      std::printf("vantry-account %s\n", VANTRY_VERSION);
      return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0 && argc == 2) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    std::fputs(kHelp, stderr);
    return 2;
  }
  // Every run with an argument has returned by now, so only a bare start, as the web server makes
  // it, reads a CGI request.
  vantry::Request rq(vantry::CgiInput::fromProcess());
  int status = vantry::account::runAccountRequest(rq);
  rq.out.streamTo(STDOUT_FILENO);
  rq.out.flush();
  // The status was taken before the output calls, so it reports the request's result.
  return status;
}
