#include "gate/authorizer.h"

#include <cstdio>

#include "client/passwords.h"
#include "gate/paths.h"

namespace vantry::gate {
namespace {

std::string_view reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

std::string_view param(const RequestParams& params, const char* name) {
  const char* value = params.get(name);
  return value ? value : "";
}

// The port the request arrived on. Apache's SERVER_PORT follows the port
// written in the Host header, which the client chooses, so its configuration
// passes the listening port as VANTRY_SERVER_PORT; Apache's module marks its
// requests with FCGI_APACHE_ROLE, and one without that port is not answered.
const char* arrivalPort(const RequestParams& params) {
  if (const char* port = params.get("VANTRY_SERVER_PORT")) return port;
  if (params.get("FCGI_APACHE_ROLE")) {
    logLine(
        "no VANTRY_SERVER_PORT parameter from Apache: its configuration must pass the port "
        "that the virtual host listens on");
    return nullptr;
  }
  return params.get("SERVER_PORT");
}

// Where the server routed the request: the host it served it as
// (SERVER_NAME), never the Host header's text, which a client may spell in
// ways that the server ignores, and the port it arrived on. nullopt, with
// `refused` set to the answer, when the parameters are missing or unreadable.
std::optional<Site> routedSite(const RequestParams& params, Response& refused) {
  const char* name = params.get("SERVER_NAME");
  const char* port = arrivalPort(params);
  if (!name || !port) {
    logLine(
        "no SERVER_NAME or SERVER_PORT parameter: the server must pass the host it routed "
        "the request on and the port it arrived on");
    refused = refusal(500);
    return std::nullopt;
  }
  std::optional<unsigned> number = portNumber(port);
  if (!number) {
    logLine("the server's port parameter is no port number: '" + std::string(port) + "'");
    refused = refusal(500);
    return std::nullopt;
  }
  std::string_view hostText = name;
  // Apache gives an IPv6 literal without its brackets.
  std::string bracketed;
  if (hostText.find(':') != std::string_view::npos && !hostText.starts_with('[')) {
    bracketed.append("[").append(hostText).append("]");
    hostText = bracketed;
  }
  std::optional<std::string> host = canonicalHost(hostText);
  if (!host) {
    refused = refusal(400);
    return std::nullopt;
  }
  return Site{std::move(*host), *number};
}

}  // namespace

Response refusal(int status) {
  return Response{status, {{"Content-Type", "text/plain"}}, std::string(reasonOf(status)) + "\n"};
}

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

void logLine(std::string_view text) {
  std::string line = "vantry-gate: " + printable(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string Response::render() const {
  std::string out =
      "Status: " + std::to_string(status) + " " + std::string(reasonOf(status)) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + printable(value) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

void DatabaseHealth::failed(std::string_view error) {
  if (!failing_.exchange(true)) {
    logLine("the database is not available, answering 503 until it is: " + std::string(error));
  }
}

void DatabaseHealth::succeeded() {
  if (failing_.load(std::memory_order_relaxed) && failing_.exchange(false)) {
    logLine("the database is available again");
  }
}

std::string quotedRealm(std::string_view name) {
  std::string out = "\"";
  for (char c : printable(name)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<BasicCredentials> requestCredentials(const RequestParams& params, bool& malformed) {
  malformed = false;
  if (const char* header = params.get("HTTP_AUTHORIZATION"); header && *header) {
    std::optional<BasicCredentials> credentials = parseBasicAuthorization(header);
    malformed = !credentials;
    return credentials;
  }
  const char* user = params.get("REMOTE_USER");
  const char* password = params.get("REMOTE_PASSWD");
  if (!user || !password) return std::nullopt;
  if (printable(user) != user) {
    malformed = true;
    return std::nullopt;
  }
  return BasicCredentials{user, Secret(password)};
}

Authorizer::Authorizer(const GateSettings& settings)
    : verified_(settings.cacheSize, settings.cacheTtl), throttle_(settings.throttle) {}

Credentials Authorizer::checkCredentials(std::string_view ns, std::string_view address,
                                         const BasicCredentials& credentials,
                                         const std::optional<std::string>& storedHash) {
  const std::string& user = credentials.user;
  std::string_view password = credentials.password.view();
  Clock::time_point now = Clock::now();
  if (throttle_.blocked(address, user, now)) {
    logLine("throttled: user '" + user + "' from " + std::string(address));
    return Credentials::Throttled;
  }
  if (storedHash && verified_.contains(ns, user, *storedHash, password, now)) {
    return Credentials::Right;
  }
  PasswordCheck check = PasswordCheck::Differs;
  if (storedHash) {
    check = verifyPassword(password, *storedHash);
    if (check == PasswordCheck::Unverifiable) {
      logLine("the stored password hash of '" + user + "' in namespace '" + std::string(ns) +
              "' is in no format this system can verify");
    }
  }
  if (check == PasswordCheck::Matches) {
    verified_.remember(ns, user, *storedHash, password, Clock::now());
    throttle_.succeeded(address, user);
    return Credentials::Right;
  }
  if (throttle_.failed(address, user, Clock::now())) {
    logLine("throttled from now on: user '" + user + "' from " + std::string(address) +
            " after too many wrong passwords");
  }
  return Credentials::Wrong;
}

Response Authorizer::handle(const RequestParams& params, Store& store) {
  std::string_view ns = param(params, "VANTRY_NAMESPACE");
  if (ns.empty()) {
    logLine("no VANTRY_NAMESPACE parameter: the server must name the namespace of the location");
    return refusal(500);
  }
  const char* uri = params.get("REQUEST_URI");
  if (!uri) {
    logLine("no REQUEST_URI parameter from the server");
    return refusal(500);
  }
  NormalPath path = normalizeRequestPath(uri);
  if (!path.path) return refusal(400);
  Response unroutable;
  std::optional<Site> site = routedSite(params, unroutable);
  if (!site) return unroutable;

  bool malformed = false;
  std::optional<BasicCredentials> credentials = requestCredentials(params, malformed);
  std::string_view user = credentials ? std::string_view(credentials->user) : std::string_view();

  ReadResult read = store.read({ns, &*site, *path.path, user});
  if (read.status == ReadStatus::DatabaseFailure) {
    health_.failed(read.error);
    return refusal(503);
  }
  health_.succeeded();
  if (read.status == ReadStatus::UnknownNamespace) {
    logLine("VANTRY_NAMESPACE names no namespace: '" + std::string(ns) + "'");
    return refusal(500);
  }
  if (!read.facts.area) return Response{200, {}, {}};

  const AreaFacts& area = *read.facts.area;
  std::string_view address = param(params, "REMOTE_ADDR");
  Decision decision = decide(area, param(params, "REQUEST_METHOD"), [&] {
    if (malformed) return Credentials::Wrong;
    if (!credentials) return Credentials::Absent;
    return checkCredentials(ns, address, *credentials, read.facts.storedHash);
  });

  if (decision.status == 200) {
    Response allowed{200, {}, {}};
    if (decision.userChecked) allowed.headers.emplace_back("Variable-REMOTE_USER", user);
    allowed.headers.emplace_back("Variable-VANTRY_AREA", area.name);
    allowed.headers.emplace_back("Variable-VANTRY_ENTRY", std::to_string(*decision.entry));
    return allowed;
  }
  Response refused = refusal(decision.status);
  if (decision.status == 401) {
    refused.headers.emplace_back("WWW-Authenticate", "Basic realm=" + quotedRealm(area.name));
  }
  return refused;
}

}  // namespace vantry::gate
