// vantry-gate snippet: the configurations it prints for each web server, and
// the values it refuses to put into one.
#include "gate/snippet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using vantry::gate::Installation;
using vantry::gate::installationOf;
using vantry::gate::parseSnippetArgs;
using vantry::gate::renderSnippet;
using vantry::gate::SnippetError;

// The hand installation under /usr/local that the files of deploy/ describe.
const Installation kHandInstall =
    installationOf("/usr/local/sbin/vantry-gate", "/usr/local/sbin", nullptr);
// Here the program does not lie in the directory passed second, unlike in kHandInstall. The cases
// below therefore expect the default socket beside the program: /src/build/vantry-gate gives
// unix:/src/build/gate.sock. The null says that no path of a configuration file was handed over.
const Installation kCheckout = installationOf("/src/build/vantry-gate", "/usr/sbin", nullptr);

// Parses and prints in one step and lets a SnippetError from either step pass to the caller, so
// the refusal cases need not know whether the parser or the printer turns a value down.
std::string render(const std::vector<std::string>& args,
                   const Installation& installation = kCheckout) {
  return renderSnippet(parseSnippetArgs(args), installation);
}

// A file that cannot be opened yields an empty string and no error of its own, so a missing deploy
// file shows up as a mismatch in the comparison, which names the path.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files of deploy/ are what the command prints there, so that the two
// cannot differ.
TEST(GateSnippet, DeployFilesAreWhatTheCommandPrints) {
  struct Case {
    std::string file;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"apache/vantry-gate.conf",
       {"apache", "--namespace", "www", "--location", "/", "--port", "80"}},
      {"apache/vantry-gate-provider.conf", {"apache-provider"}},
      {"nginx/vantry-gate.conf", {"nginx", "--namespace", "www", "--location", "/"}},
      {"lighttpd/vantry-gate.conf", {"lighttpd", "--namespace", "www", "--location", "/"}},
  };
  for (const Case& c : cases) {
    std::string path = std::string(VANTRY_SOURCE_DIR) + "/deploy/" + c.file;
    // The whole text must match, comments and final newline included. It has to be kHandInstall
    // here: with the default kCheckout the program and socket paths would differ from those in the
    // files. After a change to the printed text, the deploy file needs the same change.
    EXPECT_EQ(render(c.args, kHandInstall), fileText(path)) << path;
  }
}

TEST(GateSnippet, ArgumentsShapeTheConfiguration) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Each expected text is a fragment that must occur somewhere in the output. The lighttpd
  // location becomes a regular expression, so the dot of /v1.0/ must come out as \. or it would
  // match any character. An IPv6 address loses its brackets there: [::1]:9180 is split into host
  // ::1 and port 9180.
  const std::vector<Case> cases = {
      {{"nginx", "--namespace", "www", "--location", "/private/"},
       "location ^~ /private/ {\n    auth_request /_vantry_gate;\n"},
      {{"nginx", "--namespace", "Sales Team", "--location", "/"},
       "fastcgi_param VANTRY_NAMESPACE \"Sales Team\";\n"},
      {{"nginx", "--namespace", "www", "--location", "/", "--listen", "127.0.0.1:9200"},
       "fastcgi_pass 127.0.0.1:9200;\n"},
      {{"nginx", "--namespace=www", "--location=/"}, "fastcgi_pass unix:/src/build/gate.sock;\n"},
      {{"lighttpd", "--namespace", "www", "--location", "/v1.0/"},
       "$HTTP[\"url\"] =~ \"^/v1\\.0/\" {\n  $HTTP[\"url\"] !~"},
      {{"lighttpd", "--namespace", "www", "--location", "/", "--listen", "[::1]:9180"},
       "\"host\" => \"::1\",\n    \"port\" => 9180,\n"},
      {{"lighttpd", "--namespace", "www", "--location", "/", "--listen", "unix:/run/g.sock"},
       "\"socket\" => \"/run/g.sock\",\n"},
      {{"apache", "--namespace", "Sales Team", "--location", "/private/", "--port", "8443"},
       "SetEnvIf Request_URI \"^\" \"VANTRY_NAMESPACE=Sales Team\"\n"},
      {{"apache", "--namespace", "www", "--location", "/private/", "--port", "8443"},
       "SetEnvIf Request_URI \"^\" VANTRY_SERVER_PORT=8443\n"},
      {{"apache", "--namespace", "www", "--location", "/private/"}, "<Location \"/private/\">\n"},
      {{"apache-provider", "--listen", "127.0.0.1:9200"},
       "AuthnzFcgiDefineProvider authn VantryGate fcgi://127.0.0.1:9200/\n"},
  };
  for (const Case& c : cases) {
    std::string text = render(c.args);
    EXPECT_NE(text.find(c.expected), std::string::npos)
        << testing::PrintToString(c.args) << " printed:\n"
        << text;
  }
}

// How to run the gate, as the configuration says it: the installed units, or
// the checkout's own program and socket.
TEST(GateSnippet, NamesTheInstallationItComesFrom) {
  // The fragments in present must all occur and those in absent must not, which catches an output
  // that mixes the two kinds of installation.
  struct Case {
    Installation installation;
    std::vector<std::string> present, absent;
  };
  Installation checkoutWithConf =
      installationOf("/src/build/vantry-gate", "/usr/sbin", "/src/demo/kelvo.conf");
  // The program lies directly in the directory passed second, which makes this an installed gate.
  // The path /x/kelvo.conf is passed on purpose: the first case expects /etc/kelvo.conf in the
  // output and no trace of /x, while the checkout above keeps the path it was given.
  Installation package = installationOf("/usr/sbin/vantry-gate", "/usr/sbin", "/x/kelvo.conf");
  const std::vector<Case> cases = {
      {package,
       {"# with systemd: systemctl enable --now vantry-gate.socket\n",
        "KELVO_CONF=/etc/kelvo.conf /usr/sbin/vantry-gate --listen "
        "unix:/run/vantry-gate/gate.sock\n",
        "fastcgi_pass unix:/run/vantry-gate/gate.sock;"},
       {"/x/kelvo.conf"}},
      {checkoutWithConf,
       {"KELVO_CONF=/src/demo/kelvo.conf /src/build/vantry-gate --listen "
        "unix:/src/build/gate.sock\n",
        "fastcgi_pass unix:/src/build/gate.sock;"},
       {"systemctl"}},
  };
  for (const Case& c : cases) {
    // The arguments are the same for both installations and name no --listen, so whatever differs
    // in the text comes from the installation alone.
    std::string text = render({"nginx", "--namespace", "www", "--location", "/"}, c.installation);
    for (const std::string& line : c.present) EXPECT_NE(text.find(line), std::string::npos) << line;
    for (const std::string& line : c.absent) EXPECT_EQ(text.find(line), std::string::npos) << line;
  }
  // Another address than the unit's: the socket unit must be told.
  std::string moved = render({"apache-provider"}, package);
  EXPECT_NE(moved.find("#   ListenStream=\n#   ListenStream=127.0.0.1:9180\n"), std::string::npos)
      << moved;
}

TEST(GateSnippet, RefusesWhatCannotStandInAConfiguration) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The message is a fragment of the expected error, enough to tell which check refused. Each case
  // is meant to break one rule, with the other arguments valid, so that an earlier check cannot
  // answer for the one under test. Port 70000, for example, lies above 65535, and unix:run/g.sock
  // is not an absolute path.
  const std::vector<Case> cases = {
      {{}, "snippet needs a server"},
      {{"caddy", "--namespace", "www", "--location", "/"}, "unknown server 'caddy'"},
      {{"nginx", "--location", "/"}, "--namespace is missing"},
      {{"nginx", "--namespace", "www"}, "--location is missing"},
      {{"nginx", "--namespace", "www", "--location"}, "missing value for --location"},
      {{"nginx", "--namespace", "www", "--location", "/", "extra"}, "unexpected argument 'extra'"},
      {{"nginx", "--namespace", "www", "--location", "/", "--realm", "x"},
       "unknown option '--realm'"},
      {{"nginx", "--namespace", "w\"w", "--location", "/"}, "cannot stand"},
      {{"nginx", "--namespace", "w}w", "--location", "/"}, "cannot stand"},
      {{"nginx", "--namespace", "w;w", "--location", "/"}, "cannot stand"},
      {{"nginx", "--namespace", "$host", "--location", "/"}, "cannot stand"},
      {{"lighttpd", "--namespace", "w\\w", "--location", "/"}, "cannot stand"},
      {{"apache", "--namespace", "w\nw", "--location", "/"}, "bad namespace"},
      {{"apache", "--namespace", " www", "--location", "/"}, "bad namespace"},
      {{"apache", "--namespace", "", "--location", "/"}, "bad namespace"},
      {{"nginx", "--namespace", "www", "--location", "private/"}, "bad location"},
      {{"nginx", "--namespace", "www", "--location", "/a b/"}, "bad location"},
      {{"nginx", "--namespace", "www", "--location", "/a\"/"}, "bad location"},
      {{"nginx", "--namespace", "www", "--location", "/a{/"}, "bad location"},
      {{"nginx", "--namespace", "www", "--location", "/a/../private/"}, "bad location"},
      {{"nginx", "--namespace", "www", "--location", "//private/"}, "bad location"},
      {{"nginx", "--namespace", "www", "--location", "/./private/"}, "bad location"},
      {{"nginx", "--namespace", "www", "--location", "/", "--listen", "unix:run/g.sock"},
       "bad listen address"},
      {{"nginx", "--namespace", "www", "--location", "/", "--listen", "unix:/g;.sock"},
       "bad listen address"},
      {{"nginx", "--namespace", "www", "--location", "/", "--listen", "127.0.0.1"},
       "bad listen address"},
      {{"nginx", "--namespace", "www", "--location", "/", "--listen", "127.0.0.1:70000"},
       "bad listen address"},
      {{"nginx", "--namespace", "www", "--location", "/", "--listen", "a b:80"},
       "bad listen address"},
      {{"nginx", "--namespace", "www", "--location", "/", "--port", "8080"},
       "--port does not go with snippet nginx"},
      {{"apache", "--namespace", "www", "--location", "/", "--listen", "127.0.0.1:9"},
       "snippet apache-provider"},
      {{"apache", "--namespace", "www", "--location", "/", "--port", "0"}, "bad port '0'"},
      {{"apache-provider", "--listen", "unix:/run/g.sock"}, "TCP only"},
      {{"apache-provider", "--namespace", "www"}, "--namespace does not go with"},
  };
  for (const Case& c : cases) {
    // Acceptance has to be reported by hand, since nothing is thrown then. ADD_FAILURE does not
    // end the test, so the remaining cases still run. An exception of another type is not caught
    // here and fails the test as a whole.
    try {
      render(c.args);
      ADD_FAILURE() << testing::PrintToString(c.args) << " was accepted";
    } catch (const SnippetError& e) {
      EXPECT_NE(e.message.find(c.message), std::string::npos)
          << testing::PrintToString(c.args) << ": " << e.message;
    }
  }
}

// A checkout in a folder whose path a configuration cannot hold has no usable
// default socket; an explicit one still serves.
TEST(GateSnippet, RefusesADefaultSocketThatCannotStand) {
  // The blank in "my src" is the obstacle. It reaches the configuration through the default
  // socket, which is placed beside the program.
  Installation spaced = installationOf("/home/me/my src/build/vantry-gate", "/usr/sbin", nullptr);
  const std::vector<std::string> args = {"nginx", "--namespace", "www", "--location", "/"};
  EXPECT_THROW(render(args, spaced), SnippetError);
  std::vector<std::string> explicitSocket = args;
  // The option is appended to the same arguments, so the only difference from the refused call is
  // that the default socket is no longer needed. The folder with the blank may still be the
  // program's place.
  explicitSocket.insert(explicitSocket.end(), {"--listen", "unix:/run/g.sock"});
  EXPECT_NE(render(explicitSocket, spaced).find("fastcgi_pass unix:/run/g.sock;"),
            std::string::npos);
}

}  // namespace
