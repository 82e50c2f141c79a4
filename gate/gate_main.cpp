// vantry-gate: the authorizer that web servers ask, over FastCGI, before
// they serve a URL of a secure area.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "client/kelvo.h"
#include "client/password_input.h"
#include "client/session.h"
#include "client/terminal_text.h"
#include "gate/explain.h"
#include "gate/options.h"
#include "gate/server.h"
#include "gate/snippet.h"

namespace {

constexpr int kBadUse = 2;

int badUse(const std::string& message) {
  std::cerr << "vantry-gate: " << message << "\nTry 'vantry-gate --help'.\n";
  return kBadUse;
}

// The database of the configuration; nullopt (with the reason written) when
// the file or its item cannot be read.
std::optional<std::string> configuredAuthHost() {
  try {
    return vantry::configuredAuthHost();
  } catch (const vantry::DatabaseError& e) {
    std::cerr << "vantry-gate: " << e.what() << "\n";
    return std::nullopt;
  }
}

// The scheme of new hashes in the configuration, in which a request naming
// an unknown user is checked; nullopt (with the reason written) when the
// value names no scheme.
std::optional<vantry::PasswordScheme> configuredPasswordScheme() {
  vantry::KelvoClient kelvo;
  std::optional<vantry::PasswordScheme> scheme = vantry::kelvoPasswordScheme(kelvo);
  if (!scheme) std::cerr << "vantry-gate: " << vantry::kelvoGetErrMsg(kelvo) << "\n";
  return scheme;
}

int runExplain(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 5) {
    return badUse("explain needs NAMESPACE URL [USER] [METHOD]");
  }
  vantry::gate::ExplainRequest request;
  request.ns = args[1];
  request.url = args[2];
  if (args.size() >= 4) request.user = args[3];
  if (args.size() == 5) request.method = args[4];
  std::optional<std::string> host = configuredAuthHost();
  if (!host) return kBadUse;
  if (request.user) {
    request.password = vantry::readPasswordLine(
        "Password for " + vantry::shownSentence(*request.user) + ": ", isatty(STDIN_FILENO));
  }
  return vantry::gate::explain(request, *host, std::cout);
}

// The path of this program, which says which installation it belongs to.
std::string ownPath(const char* argv0) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) path = std::filesystem::absolute(argv0, error);
  return path.string();
}

int runSnippet(const std::vector<std::string>& args, const char* argv0) {
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::cout << vantry::gate::kUsage;
    return 0;
  }
  try {
    vantry::gate::SnippetRequest request =
        vantry::gate::parseSnippetArgs({args.begin() + 1, args.end()});
    vantry::gate::Installation installation = vantry::gate::installationOf(
        ownPath(argv0), VANTRY_INSTALL_SBINDIR, std::getenv("KELVO_CONF"));
    std::cout << vantry::gate::renderSnippet(request, installation) << std::flush;
  } catch (const vantry::gate::SnippetError& e) {
    return badUse(e.message);
  }
  // A configuration cut short by a full disk must not pass for a whole one.
  if (!std::cout) {
    std::cerr << "vantry-gate: cannot write the configuration to standard output\n";
    return 1;
  }
  return 0;
}

int runDaemon(const std::vector<std::string>& args) {
  vantry::gate::Options options;
  try {
    options = vantry::gate::parseOptions(args);
  } catch (const vantry::gate::OptionError& e) {
    return badUse(e.message);
  }
  if (options.help) {
    std::cout << vantry::gate::kUsage;
    return 0;
  }
  if (options.version) {
    std::cout << "vantry-gate " << VANTRY_VERSION << "\n";
    return 0;
  }
  std::optional<std::string> host = configuredAuthHost();
  if (!host) return kBadUse;
  std::optional<vantry::PasswordScheme> scheme = configuredPasswordScheme();
  if (!scheme) return kBadUse;
  options.settings.passwordScheme = *scheme;
  try {
    vantry::gate::ListenSocket socket =
        options.listen.empty()
            ? vantry::gate::ListenSocket::fromSystemd()
            : vantry::gate::ListenSocket::open(options.listen, options.socketMode);
    vantry::gate::serve(socket, options, *host);
  } catch (const vantry::gate::ServerError& e) {
    std::cerr << "vantry-gate: " << e.message << "\n";
    return kBadUse;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (!args.empty() && args[0] == "explain") return runExplain(args);
    if (!args.empty() && args[0] == "snippet") return runSnippet(args, argv[0]);
    return runDaemon(args);
  } catch (const std::exception& e) {
    std::cerr << "vantry-gate: " << e.what() << "\n";
    return 1;
  }
}
