// The web servers' configurations that make them ask the gate:
// `vantry-gate snippet SERVER ...` prints them, and the files of deploy/ are
// the same text for a hand installation under /usr/local.
#pragma once

#include <string>
#include <vector>

namespace vantry::gate {

enum class WebServer { Apache, ApacheProvider, Nginx, Lighttpd };

// Where the installation that prints a configuration keeps its parts, so that
// the configuration names them.
struct Installation {
  std::string gate;           // the program
  std::string configuration;  // the file that KELVO_CONF names for it
  std::string socket;         // the unix socket the gate listens on by default
  bool systemd = false;       // whether the installed units run it
};

// The installation of the gate program at `executable`: the one that the
// build's install prefix describes when the program sits in `installedSbin`
// (its units, /etc/kelvo.conf, the units' socket), otherwise a checkout's
// build, whose socket lies beside the program and whose configuration is the
// one KELVO_CONF names (`kelvoConf`, may be null).
Installation installationOf(const std::string& executable, const std::string& installedSbin,
                            const char* kelvoConf);

struct SnippetRequest {
  WebServer server = WebServer::Nginx;
  std::string ns;        // the namespace whose areas count there
  std::string location;  // the part of the site that the gate guards
  std::string listen;    // where the gate listens; empty: the installation's default
  unsigned port = 80;    // Apache: the port of the virtual host
};

struct SnippetError {
  std::string message;
};

// The arguments after `snippet`. Throws SnippetError for an unknown server, a
// missing or unknown option, or a value that the configuration cannot hold.
SnippetRequest parseSnippetArgs(const std::vector<std::string>& args);

std::string renderSnippet(const SnippetRequest& request, const Installation& installation);

}  // namespace vantry::gate
