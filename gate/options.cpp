/*
 * Turns the argument list into an Options value, or throws OptionError at the first argument it
 * cannot use. parseOptions walks the list once, splits each option into a name and a value, and
 * looks the name up in a table of setters that write into the result. Numeric values go through
 * number, which checks the whole text and an upper limit before a setter narrows or stores the
 * result. An option that is not given keeps the default its field was declared with.
 */
#include "gate/options.h"

#include <charconv>
#include <functional>
#include <map>

namespace vantry::gate {

// The defaults in this text are written by hand: the throttle's 10, 300 and 300 repeat the
// initialisers in ThrottleSettings, so a change there needs one here. The extern declaration in
// the header gives this constant external linkage; without it a const at namespace scope would be
// local to this file.
const char* const kUsage =
    "Usage: vantry-gate [OPTION]...\n"
    "       vantry-gate explain NAMESPACE URL [USER] [METHOD]\n"
    "       vantry-gate snippet apache|apache-provider|nginx|lighttpd [OPTION]...\n"
    "\n"
    "Answers web servers' FastCGI authorizer (and responder) requests for the secure\n"
    "areas of the database that KELVO_CONF names (default /etc/kelvo.conf).\n"
    "\n"
    "  --listen unix:PATH       listen on a unix socket\n"
    "  --listen HOST:PORT       listen on TCP (e.g. 127.0.0.1:9180, [::1]:9180)\n"
    "                           without --listen: the socket systemd passes\n"
    "  --socket-mode MODE       permissions of the unix socket, in octal (e.g. 660)\n"
    "  --threads N              worker threads, each with its own database\n"
    "                           connection (default: the number of cores; on\n"
    "                           PostgreSQL four times that)\n"
    "  --cache-ttl SECONDS      how long a verified password is remembered (300)\n"
    "  --cache-size ENTRIES     verified passwords remembered at most (10000);\n"
    "                           0 for either turns the cache off\n"
    "  --throttle-failures N    wrong passwords of one user from one address that\n"
    "                           block the pair (10); 0 turns throttling off\n"
    "  --throttle-window SECONDS  within this time (300)\n"
    "  --throttle-block SECONDS   block for this time, answering 403 (300)\n"
    "  --help                   show this text\n"
    "  --version                show the version\n"
    "\n"
    "explain prints which area covers URL, whether each of its entries admits the\n"
    "request and why not, and the decision; with USER it reads the password from\n"
    "standard input. METHOD defaults to GET. Exit status: 0 allowed, 1 refused,\n"
    "2 error.\n"
    "\n"
    "snippet prints the configuration that makes the web server ask this gate,\n"
    "with the paths of this installation (apache-provider: the gate's address for\n"
    "Apache, defined once at server level):\n"
    "  --namespace NS           the namespace whose areas count there\n"
    "  --location PATH          the addresses the server asks about, e.g. / or /private/\n"
    "  --listen ADDR            where the gate listens (default: this installation's\n"
    "                           socket; for apache-provider 127.0.0.1:9180)\n"
    "  --port PORT              apache: the port of the virtual host (80)\n";

namespace {

// Accepts digits of the given base and nothing else. from_chars skips no blanks and takes no sign
// for an unsigned type, and the test against the end refuses leftovers such as the "s" of "10s".
// In base 8, "660" gives 6*64 + 6*8 = 432, while "680" stops at the 8 and is refused. A value too
// large for the type comes back as an error code, not wrapped round.
unsigned long number(const std::string& option, const std::string& value, unsigned long max,
                     int base = 10) {
  unsigned long result = 0;
  const char* end = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(value.data(), end, result, base);
  if (value.empty() || ec != std::errc() || ptr != end || result > max) {
    throw OptionError{"bad value '" + value + "' for " + option};
  }
  return result;
}

// One year, 31,536,000 seconds. Even counted in nanoseconds that is about 3.2e16, far below the
// limit of a signed 64-bit count, so a time point plus such a span does not overflow.
constexpr unsigned long kMaxSeconds = 365UL * 24 * 3600;

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  using Setter = std::function<void(const std::string&, const std::string&)>;
  // The setters hold a reference to the local options, so the table must not outlive this call. An
  // option given twice runs its setter twice, and the last value stays.
  const std::map<std::string, Setter> setters = {
      {"--listen",
       [&](const std::string& o, const std::string& v) {
         // An empty listen stands for the socket from systemd, so an empty value must not pass as
         // if it were an address.
         if (v.empty()) throw OptionError{"empty value for " + o};
         options.listen = v;
       }},
      {"--socket-mode",
       [&](const std::string& o, const std::string& v) {
         // The limit 0777 leaves just the nine permission bits. The field is optional, so a mode
         // of 0 stays distinct from no mode given.
         options.socketMode = static_cast<unsigned>(number(o, v, 0777, 8));
       }},
      {"--threads",
       [&](const std::string& o, const std::string& v) {
         options.threads = static_cast<unsigned>(number(o, v, 1024));
         // 0 is the field's own mark for "choose by the cores", so it cannot also be a count that
         // was asked for.
         if (options.threads == 0) throw OptionError{"--threads needs at least 1"};
       }},
      {"--cache-ttl",
       [&](const std::string& o, const std::string& v) {
         options.settings.cacheTtl = std::chrono::seconds(number(o, v, kMaxSeconds));
       }},
      {"--cache-size",
       [&](const std::string& o, const std::string& v) {
         options.settings.cacheSize = number(o, v, 100000000);
       }},
      {"--throttle-failures",
       [&](const std::string& o, const std::string& v) {
         options.settings.throttle.failures = static_cast<unsigned>(number(o, v, 1000000));
       }},
      {"--throttle-window",
       [&](const std::string& o, const std::string& v) {
         options.settings.throttle.window = std::chrono::seconds(number(o, v, kMaxSeconds));
       }},
      {"--throttle-block",
       [&](const std::string& o, const std::string& v) {
         options.settings.throttle.block = std::chrono::seconds(number(o, v, kMaxSeconds));
       }},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Noted without ending the loop: a bad option after --help still throws.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    std::string name = arg, value;
    std::size_t equals = arg.find('=');
    // Splits at the first '=', so "--listen=unix:/run/a=b" keeps "unix:/run/a=b" as its value. An
    // argument without the two dashes is not split.
    bool inline_value = arg.starts_with("--") && equals != std::string::npos;
    if (inline_value) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    auto setter = setters.find(name);
    if (setter == setters.end()) throw OptionError{"unknown option '" + arg + "'"};
    if (!inline_value) {
      // Without '=' the next argument is the value, whatever it looks like, and ++i keeps the loop
      // from reading it again as an option.
      if (i + 1 >= args.size()) throw OptionError{"missing value for " + name};
      value = args[++i];
    }
    setter->second(name, value);
  }
  return options;
}

}  // namespace vantry::gate
