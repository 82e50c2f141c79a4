/*
 * Prints the configuration text that makes Apache, nginx or lighttpd ask the gate before they
 * serve an address. parseSnippetArgs turns the command line into a SnippetRequest and checks its
 * values; renderSnippet settles the listen address and hands the request to the function for the
 * chosen server. The namespace and the location are pasted into the text as they stand, so a
 * request must have passed those checks before it is rendered. installationOf supplies the paths
 * behind the default address and the instructions for starting the gate. Bad input ends in a
 * SnippetError.
 */
#include "gate/snippet.h"

#include <charconv>
#include <filesystem>
#include <map>

#include "client/names.h"

namespace vantry::gate {

namespace {

// What the installed units set up: deploy/systemd/vantry-gate.{socket,service}.
constexpr const char* kUnitSocket = "/run/vantry-gate/gate.sock";
// Also what installationOf falls back on for a program run from another folder when no
// configuration is named.
constexpr const char* kUnitConfiguration = "/etc/kelvo.conf";
// mod_authnz_fcgi speaks TCP only.
constexpr const char* kApacheListen = "127.0.0.1:9180";
// The management pages and their images check their own credentials.
constexpr const char* kPagesPattern = "^/(cgi-bin/vantry(/|$)|Quarvex/graphics/)";

// The names accepted as the first argument of snippet. serverName searches the same table
// backwards for the printed command, so a new server needs an entry here as well as a case in
// renderSnippet.
const std::map<std::string, WebServer> kServers = {
    {"apache", WebServer::Apache},
    {"apache-provider", WebServer::ApacheProvider},
    {"nginx", WebServer::Nginx},
    {"lighttpd", WebServer::Lighttpd},
};

// Looks a name up by its value with a linear search; a value without an entry gives an empty
// string, which would leave the printed command without its server.
std::string serverName(WebServer server) {
  for (const auto& [name, value] : kServers) {
    if (value == server) return name;
  }
  return "";
}

// The bytes allowed in locations and socket paths. Blanks, quotes, '%', '$' and braces are left
// out because the paths are written into configurations without escaping. Of those allowed,
// prefixPattern has to escape only '.'; another byte added here may need the same there.
bool isPathByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-' || c == '~';
}

// The empty path fails at the first test, while "/" alone passes.
bool isPlainPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  for (char c : path) {
    if (!isPathByte(c)) return false;
  }
  return true;
}

// A path that a server's location matches as the request's path after it has
// resolved it: no empty, "." or ".." segment, which would never match and so
// leave the addresses meant unguarded.
bool isResolvedPath(std::string_view path) {
  // The path must not be empty, or substr throws; checkLocation sees to that by calling
  // isPlainPath first. For "/a//b" the segments are "a" and then an empty one, so it is refused.
  // "/" and "/a/" pass, because the loop ends once nothing is left after a slash.
  std::string_view rest = path.substr(1);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

// The namespace ends up between double quotes in the server's configuration and, when it needs
// them, between single quotes in the printed command. The refused characters could end such a
// string or, like '$' in nginx, start a variable in it. Blanks inside the name are accepted: "my
// area" passes, " area" does not.
void checkNamespace(const std::string& ns) {
  if (!isUsableName(ns)) {
    throw SnippetError{"bad namespace: it is empty or holds a control character"};
  }
  if (hasOuterBlank(ns)) {
    throw SnippetError{"bad namespace '" + ns + "': it begins or ends with a blank"};
  }
  if (ns.find_first_of("\"'\\{};$") != std::string::npos) {
    throw SnippetError{"the namespace '" + ns +
                       "' cannot stand in a server's configuration: it holds a quote, a "
                       "backslash, a brace, ';' or '$'"};
  }
}

// The order of the two tests matters: isResolvedPath drops the first byte unseen and relies on
// isPlainPath having found a '/' there.
void checkLocation(const std::string& location) {
  if (!isPlainPath(location) || !isResolvedPath(location)) {
    throw SnippetError{"bad location '" + location +
                       "': give a path from '/' of letters, digits and '/', '.', '_', '-', "
                       "'~', without an empty, '.' or '..' segment"};
  }
}

// Returns 0 for whatever is not a plain decimal number from 1 to 65535, so callers compare the
// result with 0. "80x" fails because the parse stops before the end, "080" because of its leading
// zero, "70000" because of the range, and a number too large for unsigned because from_chars
// reports an error.
unsigned portNumber(std::string_view text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port == 0 ||
      port > 65535 || text.starts_with('0')) {
    return 0;
  }
  return port;
}

// Looks at the bytes only, not at whether the address is well formed. A colon is accepted only
// between brackets, so "[::1]" passes and a bare "::1" does not. "[]" is too short for the first
// branch and then fails on its brackets in the second.
bool isHost(std::string_view host) {
  if (host.size() > 2 && host.starts_with('[') && host.ends_with(']')) {
    return host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") ==
           std::string_view::npos;
  }
  return !host.empty() && host.find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
                              std::string_view::npos;
}

bool isUnix(const std::string& listen) {
  return listen.starts_with("unix:");
}

// Accepts the two forms that the snippets can express. The length test refuses "unix:/", which
// names no file. The last colon separates the port, so "[::1]:9180" splits into "[::1]" and
// "9180". An empty host as in ":9180", which listenTcp accepts for listening, is refused here
// because the web server needs an address to connect to.
void checkListen(const std::string& listen) {
  bool good = false;
  if (isUnix(listen)) {
    good = isPlainPath(listen.substr(5)) && listen.size() > 6;
  } else if (std::size_t colon = listen.rfind(':'); colon != std::string::npos) {
    good = isHost(std::string_view(listen).substr(0, colon)) &&
           portNumber(std::string_view(listen).substr(colon + 1)) != 0;
  }
  if (!good) {
    throw SnippetError{"bad listen address '" + listen +
                       "': give unix:/PATH (letters, digits and '/', '.', '_', '-', '~') or "
                       "HOST:PORT"};
  }
}

// host and port of a TCP address, without the brackets of an IPv6 host.
std::pair<std::string, std::string> hostAndPort(const std::string& listen) {
  // Expects an address that checkListen accepted, so that a colon is present. "[::1]:9180" gives
  // "::1" and "9180", the two separate settings that lighttpd takes.
  std::size_t colon = listen.rfind(':');
  std::string host = listen.substr(0, colon);
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  return {host, listen.substr(colon + 1)};
}

// A value of the command line as the shell takes it back.
std::string shellWord(const std::string& value) {
  // A namespace such as my area is printed as 'my area'. The quotes need no escaping inside
  // because the namespace, the one value passed here, cannot hold a quote after checkNamespace.
  bool plain = !value.empty() && value.find_first_not_of(
                                     "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                     "0123456789/._-~:[]@+,=") == std::string::npos;
  return plain ? value : "'" + value + "'";
}

// Rebuilds the command from the parsed request instead of repeating the arguments: the options
// come in a fixed order, and "--port=443" is printed as "--port 443".
std::string commandLine(const SnippetRequest& request) {
  std::string line = "vantry-gate snippet " + serverName(request.server);
  if (request.server != WebServer::ApacheProvider) {
    line += " --namespace " + shellWord(request.ns) + " --location " + request.location;
  }
  // Empty when no address was given. The default that renderSnippet chooses is not stored in the
  // request, so it does not show up here as if it had been typed.
  if (!request.listen.empty()) line += " --listen " + request.listen;
  if (request.server == WebServer::Apache) line += " --port " + std::to_string(request.port);
  return line;
}

// The provider gets a fixed TCP address because Apache's module cannot use the unix socket. For
// WebServer::Apache the result goes unused: its snippet names the provider and not an address.
std::string defaultListen(WebServer server, const Installation& installation) {
  if (server == WebServer::ApacheProvider) return kApacheListen;
  return "unix:" + installation.socket;
}

// How to run the gate on `listen`, as comment lines.
std::string runningTheGate(const Installation& installation, const std::string& listen) {
  // Each line returned must begin with '#', since the text is pasted into a configuration. byHand
  // carries the sign for its later lines only; its first line starts bare because the two places
  // that use it put different words in front.
  std::string text = "# The gate listens on " + listen + ";\n";
  std::string byHand = std::string("run it as the web server's user (www-data)") +
                       (isUnix(listen) ? ", who can write\n# the socket's folder" : "") +
                       ":\n#   KELVO_CONF=" + installation.configuration + " " + installation.gate +
                       " --listen " + listen + "\n";
  if (!installation.systemd) return text + "# " + byHand;
  // On the unit's own socket, enabling the unit is enough. Any other address needs an override of
  // the unit.
  if (listen == "unix:" + std::string(kUnitSocket)) {
    text += "# with systemd: systemctl enable --now vantry-gate.socket\n";
  } else {
    // systemd takes a bare path or HOST:PORT, so "unix:/run/x.sock" becomes "/run/x.sock". In the
    // override, the empty ListenStream= clears the unit's address first; systemd adds further
    // values to the list, and without that line it would listen on both.
    std::string stream = isUnix(listen) ? listen.substr(5) : listen;
    text +=
        "# with systemd: systemctl edit vantry-gate.socket and give\n#   [Socket]\n"
        "#   ListenStream=\n#   ListenStream=" +
        stream + "\n# then systemctl enable --now vantry-gate.socket\n";
  }
  return text + "# without systemd, " + byHand;
}

// The first lines of a namespace's configuration: what it guards, under which
// server, and the command that printed it.
std::string areasHeading(std::string_view server, const SnippetRequest& request) {
  return "# Secure areas enforced by vantry-gate under " + std::string(server) +
         ": the namespace " + request.ns + " on " + request.location +
         "\n# Printed by: " + commandLine(request) + "\n";
}

std::string apacheProvider(const SnippetRequest& request, const Installation& installation,
                           const std::string& listen) {
  return "# Where Apache 2.4 reaches vantry-gate: defined once, at server level (Apache\n"
         "# refuses the definition inside a <VirtualHost>).\n"
         "# Printed by: " +
         commandLine(request) +
         "\n"
         "#\n"
         "# Save it as /etc/apache2/conf-available/vantry-gate-provider.conf and enable it\n"
         "# with\n"
         "#\n"
         "#     a2enmod authnz_fcgi && a2enconf vantry-gate-provider\n"
         "#\n"
         "# mod_authnz_fcgi speaks TCP only.\n" +
         runningTheGate(installation, listen) +
         "AuthnzFcgiDefineProvider authn VantryGate fcgi://" + listen + "/\n";
}

// Takes no listen address, because that belongs to the provider's definition. The port in the
// request is the virtual host's, which arrivalPort reads back from VANTRY_SERVER_PORT.
std::string apache(const SnippetRequest& request) {
  const std::string& ns = request.ns;
  // The <LocationMatch> for the management pages has to stay after the <Location>: Apache merges
  // such sections in the order they appear and the later one wins. Put first, its exemption would
  // be overridden for a location that covers the pages, such as "/".
  return areasHeading("Apache 2.4", request) +
         "#\n"
         "# Include it inside the <VirtualHost> whose addresses the areas of the namespace\n"
         "# protect (one such file in each), beside vantry.conf if the same host serves\n"
         "# the management pages, e.g. saved as\n"
         "# /etc/apache2/conf-available/vantry-gate.conf:\n"
         "#\n"
         "#     Include /etc/apache2/conf-available/vantry-gate.conf\n"
         "#\n"
         "# The provider VantryGate that it asks is defined at server level by what\n"
         "# `vantry-gate snippet apache-provider` prints. Every address under " +
         request.location +
         "\n"
         "# but the management pages and their images is asked about; those that no area\n"
         "# covers are allowed by the gate. The virtual host listens on port " +
         std::to_string(request.port) +
         ".\n"
         "#\n"
         "# Modules: authnz_fcgi, authn_core, authz_core, authz_user, setenvif. On\n"
         "# Debian: a2enmod authnz_fcgi (the others are enabled by default).\n"
         "\n"
         "# Encoded slashes reach the gate, which refuses them with 400; otherwise\n"
         "# Apache answers them with its own 404 before anyone is asked. It is not\n"
         "# inherited from the server level: it must stand in the <VirtualHost>.\n"
         "AllowEncodedSlashes NoDecode\n"
         "\n"
         "# The namespace, as a variable of every request. SetEnvIf, not SetEnv: SetEnv\n"
         "# is applied after the gate has been asked.\n"
         "SetEnvIf Request_URI \"^\" \"VANTRY_NAMESPACE=" +
         ns +
         "\"\n"
         "\n"
         "# An area bound to a host and port is compared with the host Apache routed\n"
         "# the request on and the port it arrived on, never with the Host header's\n"
         "# text. The host is SERVER_NAME, which is the host the request named only\n"
         "# while UseCanonicalName is Off (with On it would be the ServerName, not the\n"
         "# alias the request named). The port is passed apart: Apache's SERVER_PORT\n"
         "# follows the port written in the Host header, which the client chooses, so\n"
         "# the gate refuses (500) a request from Apache without VANTRY_SERVER_PORT.\n"
         "UseCanonicalName Off\n"
         "SetEnvIf Request_URI \"^\" VANTRY_SERVER_PORT=" +
         std::to_string(request.port) +
         "\n"
         "\n"
         "<Location \"" +
         request.location +
         "\">\n"
         "    # No \"AuthType Basic\": with it, a loaded mod_auth_basic (Debian enables it)\n"
         "    # answers a request without credentials itself, in its own realm, before\n"
         "    # the gate is asked.\n"
         "    AuthName \"Vantry\"\n"
         "    # The gate sees every request, with or without credentials, and answers\n"
         "    # with its own status: 200 (its REMOTE_USER, or \"-\" for the public), 401\n"
         "    # with the area's realm, 403, 400, 500 or 503.\n"
         "    AuthnzFcgiCheckAuthnProvider VantryGate Authoritative On RequireBasicAuth Off "
         "UserExpr \"%{reqenv:REMOTE_USER}\" DefaultUser -\n"
         "    Require valid-user\n"
         "    # Without this Apache keeps the Authorization header from the gate. The\n"
         "    # host's CGI programs get it too.\n"
         "    CGIPassAuth On\n"
         "</Location>\n"
         "\n"
         "# The management pages check their own credentials, in any namespace: the\n"
         "# gate is not asked about them, nor about their images.\n"
         "<LocationMatch \"" +
         kPagesPattern +
         "\">\n"
         "    AuthnzFcgiCheckAuthnProvider None\n"
         "    Require all granted\n"
         "</LocationMatch>\n";
}

// Puts indent before each line that is not empty and ends each line with a newline, even a last
// one that had none. With two blanks, "a\n\nb" becomes "  a\n\n  b\n"; an empty text stays empty.
std::string indented(const std::string& text, const std::string& indent) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    out += (line.empty() ? "" : indent + line) + "\n";
    // Without this break, adding 1 to npos would wrap start round to 0 and the loop would begin
    // again.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Builds one of two forms. For "/" the directives stand directly in the server block, where its
// locations inherit them; for another path they are wrapped in a location of their own.
std::string nginx(const SnippetRequest& request, const Installation& installation,
                  const std::string& listen) {
  bool wholeBlock = request.location == "/";
  // The two variables read the headers Variable-REMOTE_USER and Variable-VANTRY_AREA that answer
  // sends; nginx spells such names in lower case with '_' for '-'. If a header is renamed there,
  // its variable here becomes empty without an error.
  std::string guard =
      "auth_request /_vantry_gate;\n"
      "# The user the gate admitted (empty for the public), for logs and for\n"
      "# applications: e.g. fastcgi_param REMOTE_USER $vantry_user;\n"
      "auth_request_set $vantry_user $upstream_http_variable_remote_user;\n"
      "auth_request_set $vantry_area $upstream_http_variable_vantry_area;\n";
  if (!wholeBlock) {
    guard = "location ^~ " + request.location + " {\n" + indented(guard, "    ") + "}\n";
  }
  // Has to describe the same form that guard took. It ends without a newline because the text that
  // follows supplies one.
  std::string where =
      wholeBlock
          ? "# Every location of the block asks the gate first (auth_request, built into\n"
            "# Debian's nginx); a location that must not ask says \"auth_request off;\", as\n"
            "# the management pages of vantry.conf do."
          : "# The addresses under " + request.location +
                " ask the gate first (auth_request, built into\n"
                "# Debian's nginx) and are served from the block's root; \"^~\" keeps a\n"
                "# regular-expression location of the block from serving them unasked.";
  // The parameters are the ones that readRequest and requestCredentials look up by name. Request
  // headers are not passed on, so the Authorization header needs its own line to reach the gate.
  // fastcgi_pass takes both the "unix:/PATH" and the HOST:PORT form, so listen goes in unchanged.
  return areasHeading("nginx", request) +
         "#\n"
         "# Include it inside the server { } block whose addresses the areas of the\n"
         "# namespace protect (one such file in each), beside vantry.conf if the same\n"
         "# block serves the management pages, e.g. saved as\n"
         "# /etc/nginx/snippets/vantry-gate.conf:\n"
         "#\n"
         "#     include snippets/vantry-gate.conf;\n"
         "#\n" +
         where +
         "\n# Addresses that no area covers are allowed by the gate.\n"
         "#\n" +
         runningTheGate(installation, listen) + "\n" + guard +
         "\n"
         "location = /_vantry_gate {\n"
         "    internal;\n"
         "    auth_request off;\n"
         "    # What the gate decides on, and nothing more: no body, no other header.\n"
         "    # The host nginx routed the request on ($host: lower case, without port\n"
         "    # or trailing dot, the request line's host when that is absolute) and the\n"
         "    # port of the socket it arrived on, never the client's Host header: an\n"
         "    # area bound to a host and port is compared with these two.\n"
         "    fastcgi_pass_request_headers off;\n"
         "    fastcgi_pass_request_body off;\n"
         "    fastcgi_param REQUEST_METHOD $request_method;\n"
         "    fastcgi_param REQUEST_URI $request_uri;\n"
         "    fastcgi_param REMOTE_ADDR $remote_addr;\n"
         "    fastcgi_param SERVER_NAME $host;\n"
         "    fastcgi_param SERVER_PORT $server_port;\n"
         "    fastcgi_param HTTP_AUTHORIZATION $http_authorization;\n"
         "    fastcgi_param VANTRY_NAMESPACE \"" +
         request.ns +
         "\";\n"
         "    fastcgi_pass " +
         listen +
         ";\n"
         "}\n";
}

// A regular expression that matches the paths beginning with `path`, which
// holds only the bytes of isPlainPath.
std::string prefixPattern(const std::string& path) {
  // "/docs/v1.2" gives "^/docs/v1\.2"; unescaped, the dot would match any character. There is no
  // anchor at the end, so "/doc" also matches "/docs".
  std::string pattern = "^";
  for (char c : path) {
    if (c == '.') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

std::string lighttpd(const SnippetRequest& request, const Installation& installation,
                     const std::string& listen) {
  // lighttpd names a unix socket by its path alone and a TCP address by two settings, so the
  // listen address is taken apart here. The port is written without quotes, as a number.
  std::string address;
  if (isUnix(listen)) {
    address = "  \"socket\" => \"" + listen.substr(5) + "\",\n";
  } else {
    auto [host, port] = hostAndPort(listen);
    address = "  \"host\" => \"" + host + "\",\n  \"port\" => " + port + ",\n";
  }
  // The negated match leaves the management pages out of the condition, so neither the gate nor
  // the namespace applies to them. "check-local" is disabled because lighttpd would otherwise look
  // for the requested file before asking, and answer 404 itself if there was none.
  std::string ask = std::string("$HTTP[\"url\"] !~ \"") + kPagesPattern +
                    "\" {\n"
                    "  fastcgi.server = (\"/\" => ((\n" +
                    indented(address, "  ") +
                    "    \"check-local\" => \"disable\",\n"
                    "    \"mode\" => \"authorizer\",\n"
                    "  )))\n"
                    "  setenv.add-environment = (\"VANTRY_NAMESPACE\" => \"" +
                    request.ns +
                    "\")\n"
                    "}\n";
  // For "/docs" the whole condition is nested in one that matches "^/docs", so both must hold. "/"
  // needs no outer condition, since every path begins with it.
  if (request.location != "/") {
    ask = "$HTTP[\"url\"] =~ \"" + prefixPattern(request.location) + "\" {\n" +
          indented(ask, "  ") + "}\n";
  }
  return areasHeading("lighttpd 1.4", request) +
         "#\n"
         "# On Debian save it as /etc/lighttpd/conf-available/60-vantry-gate.conf and\n"
         "# enable it with: lighty-enable-mod vantry-gate\n"
         "# Elsewhere include it from lighttpd.conf: include \"vantry-gate.conf\"\n"
         "#\n"
         "# lighttpd asks the gate (FastCGI in authorizer mode) before it serves an\n"
         "# address under " +
         request.location +
         " but the management pages, which check the credentials\n"
         "# themselves, and their images; addresses that no area covers are allowed by\n"
         "# the gate. lighttpd passes the gate the host it routed the request on\n"
         "# (SERVER_NAME) and the port of the socket it arrived on (SERVER_PORT), with\n"
         "# which an area bound to a host and port is compared.\n"
         "#\n" +
         runningTheGate(installation, listen) +
         "\n"
         "server.modules += (\"mod_fastcgi\", \"mod_setenv\")\n"
         "\n"
         "# Within this condition the namespace replaces any setenv.add-environment of\n"
         "# the global scope; the management pages keep theirs.\n" +
         ask;
}

}  // namespace

// Tells an installed program from one run elsewhere by comparing its folder with installedSbin.
// The paths are compared as written: symbolic links are not followed, and a trailing slash on
// installedSbin would make them differ.
Installation installationOf(const std::string& executable, const std::string& installedSbin,
                            const char* kelvoConf) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(executable).parent_path();
  // The installed case describes what the units use, so kelvoConf is ignored.
  if (folder == fs::path(installedSbin)) {
    return {(folder / "vantry-gate").string(), kUnitConfiguration, kUnitSocket, true};
  }
  // A null or empty kelvoConf counts as not given. A relative one is made absolute, because the
  // command printed with it may be run from another folder.
  std::string configuration =
      kelvoConf && *kelvoConf ? fs::absolute(kelvoConf).string() : std::string(kUnitConfiguration);
  return {executable, configuration, (folder / "gate.sock").string(), false};
}

// Works in stages: the server first, since it decides which options are allowed, then the pairs of
// names and values, then whether each name fits, then whether one is missing, and the values last.
// An unknown option is therefore reported before a bad location.
SnippetRequest parseSnippetArgs(const std::vector<std::string>& args) {
  if (args.empty()) {
    throw SnippetError{"snippet needs a server: apache, apache-provider, nginx or lighttpd"};
  }
  auto server = kServers.find(args[0]);
  if (server == kServers.end()) {
    throw SnippetError{"unknown server '" + args[0] +
                       "' for snippet: apache, apache-provider, nginx or lighttpd"};
  }
  SnippetRequest request;
  request.server = server->second;
  std::map<std::string, std::string> given;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i], value;
    if (!name.starts_with("--")) {
      throw SnippetError{"unexpected argument '" + name + "' for snippet"};
    }
    std::size_t equals = name.find('=');
    // Only the first '=' separates, so "--namespace=a=b" gives the value "a=b". "--namespace="
    // gives an empty value, which checkNamespace refuses later.
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like. In "--namespace --location /x" the
      // namespace becomes "--location", and "/x" is then refused as an unexpected argument.
      value = args[++i];
    } else {
      throw SnippetError{"missing value for " + name};
    }
    // An option given twice keeps its last value.
    given[name] = value;
  }

  bool provider = request.server == WebServer::ApacheProvider;
  // Each known option is paired with whether it goes with this server, which lets the loop below
  // tell a misplaced option from an unknown one.
  std::map<std::string, bool> known = {{"--namespace", !provider},
                                       {"--location", !provider},
                                       {"--listen", request.server != WebServer::Apache},
                                       {"--port", request.server == WebServer::Apache}};
  // The map is sorted, so of several wrong options the first by name is reported, not the first
  // typed.
  for (const auto& [name, value] : given) {
    auto option = known.find(name);
    if (option == known.end()) throw SnippetError{"unknown option '" + name + "' for snippet"};
    if (!option->second) {
      throw SnippetError{name + " does not go with snippet " + args[0] +
                         (name == "--listen" ? ": the gate's address is in what `vantry-gate "
                                               "snippet apache-provider` prints"
                                             : "")};
    }
  }
  for (const char* required : {"--namespace", "--location"}) {
    if (!provider && !given.contains(required)) {
      throw SnippetError{std::string(required) + " is missing: snippet " + args[0] +
                         " needs --namespace NS --location PATH"};
    }
  }

  // Both keys are present after the loop above. For the provider, the two fields stay empty and
  // commandLine leaves them out.
  if (!provider) {
    request.ns = given["--namespace"];
    request.location = given["--location"];
    checkNamespace(request.ns);
    checkLocation(request.location);
  }
  if (given.contains("--listen")) {
    request.listen = given["--listen"];
    // An empty value is refused too, so an empty request.listen after parsing means that no
    // address was given; renderSnippet and commandLine rely on this.
    checkListen(request.listen);
    if (provider && isUnix(request.listen)) {
      throw SnippetError{"Apache's mod_authnz_fcgi speaks TCP only: give --listen HOST:PORT"};
    }
  }
  if (given.contains("--port")) {
    // Without --port the request keeps the default of its type. 0 is portNumber's sign for
    // unusable text.
    request.port = portNumber(given["--port"]);
    if (request.port == 0) throw SnippetError{"bad port '" + given["--port"] + "'"};
  }
  return request;
}

// Checks the listen address but not the namespace or the location, so the request should come from
// parseSnippetArgs.
std::string renderSnippet(const SnippetRequest& request, const Installation& installation) {
  std::string listen =
      request.listen.empty() ? defaultListen(request.server, installation) : request.listen;
  // The installation's own socket lies where the program does: its path may
  // hold what a configuration cannot.
  if (request.server != WebServer::Apache) {
    // A program in "/home/me/my build" has the default "unix:/home/me/my build/gate.sock", which
    // fails on the blank. The error is then replaced by one that asks for --listen, while an
    // address given by the caller keeps the original message.
    try {
      checkListen(listen);
    } catch (const SnippetError& e) {
      if (!request.listen.empty()) throw;
      throw SnippetError{"the gate's default socket " + listen +
                         " cannot stand in a server's configuration: give --listen"};
    }
  }
  switch (request.server) {
    case WebServer::Apache:
      return apache(request);
    case WebServer::ApacheProvider:
      return apacheProvider(request, installation, listen);
    case WebServer::Nginx:
      return nginx(request, installation, listen);
    case WebServer::Lighttpd:
      return lighttpd(request, installation, listen);
  }
  // Reached only by a value outside the cases above.
  return "";
}

}  // namespace vantry::gate
