/*
 * Starts the gate as a child process and talks to it over its unix socket as a FastCGI client. A
 * GateDaemon forks and execs the binary, and its constructor returns only once a connection
 * succeeds, so a request may follow at once. A GateConnection writes a whole request, reads
 * records until the one that ends it, and splits the collected output into status, headers and
 * body. The daemon's standard error goes to a log file beside the socket, which the start errors
 * quote.
 */
#include "tests/gate_harness.h"

#include <fastcgi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "gate/server.h"

namespace vantry::testing {
namespace {

int connectUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// FastCGI writes a length below 128 in one byte and a longer one in four, high byte first with its
// top bit set: 300 becomes 80 00 01 2C in hex.
void appendLength(std::string& out, std::size_t length) {
  if (length < 128) {
    out += static_cast<char>(length);
    return;
  }
  for (int shift : {24, 16, 8, 0}) {
    unsigned char byte = static_cast<unsigned char>(length >> shift);
    out += static_cast<char>(shift == 24 ? byte | 0x80 : byte);
  }
}

// A stream socket may give a record in pieces, so this reads until `size` bytes are in. End of
// stream and the receive timeout both give false; a size of 0 gives true without reading, as a
// record without content needs.
bool readFully(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Without a blank line the whole output counts as headers and the body stays empty. Lines without
// ": " are skipped, and a repeated header keeps its last value.
GateAnswer parseAnswer(const std::string& output) {
  GateAnswer answer;
  std::size_t end = output.find("\r\n\r\n");
  std::string head = output.substr(0, end);
  if (end != std::string::npos) answer.body = output.substr(end + 4);
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(colon + 2);
    if (name == "Status") {
      answer.status = std::atoi(value.c_str());
    } else {
      answer.headers[name] = value;
    }
  }
  return answer;
}

}  // namespace

GateConnection::GateConnection(const std::string& socketPath) : fd_(connectUnix(socketPath)) {
  if (fd_ < 0) throw std::runtime_error("cannot connect to the gate at " + socketPath);
  timeval patience{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
}

GateConnection::~GateConnection() {
  ::close(fd_);
}

GateAnswer GateConnection::ask(const std::map<std::string, std::string>& params, FcgiRole role,
                               bool keep) {
  std::string request;
  FCGI_BeginRequestBody begin{};
  begin.roleB0 = static_cast<unsigned char>(role);
  begin.flags = keep ? FCGI_KEEP_CONN : 0;
  gate::appendFcgiRecord(request, FCGI_BEGIN_REQUEST,
                         std::string(reinterpret_cast<const char*>(&begin), sizeof begin));
  std::string pairs;
  // Both lengths come before the name and the value, with no separator between them.
  for (const auto& [name, value] : params) {
    appendLength(pairs, name.size());
    appendLength(pairs, value.size());
    pairs += name + value;
  }
  gate::appendFcgiRecord(request, FCGI_PARAMS, pairs);
  // An empty record ends a FastCGI stream: here the parameters, then a standard input that carries
  // nothing.
  gate::appendFcgiRecord(request, FCGI_PARAMS, "");
  gate::appendFcgiRecord(request, FCGI_STDIN, "");
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    throw std::runtime_error("cannot send the request to the gate");
  }

  std::string output;
  for (;;) {
    FCGI_Header header{};
    if (!readFully(fd_, reinterpret_cast<char*>(&header), sizeof header)) {
      throw std::runtime_error("the gate closed the connection without ending the request");
    }
    std::size_t length = (std::size_t{header.contentLengthB1} << 8) | header.contentLengthB0;
    // The padding must be read along with the content, or the next header would start in the
    // middle of it; only `length` bytes count as output.
    std::string content(length + header.paddingLength, '\0');
    if (!readFully(fd_, content.data(), content.size())) {
      throw std::runtime_error("the gate's record was cut short");
    }
    if (header.type == FCGI_STDOUT) output.append(content, 0, length);
    if (header.type == FCGI_END_REQUEST) break;
  }
  return parseAnswer(output);
}

// Waits up to the receive timeout. A timeout or a byte that arrives gives false.
bool GateConnection::closedByGate() {
  char byte = 0;
  return ::read(fd_, &byte, 1) == 0;
}

GateAnswer askGate(const std::string& socketPath, const std::map<std::string, std::string>& params,
                   FcgiRole role) {
  return GateConnection(socketPath).ask(params, role);
}

GateDaemon::GateDaemon(const std::filesystem::path& conf, const std::filesystem::path& socket,
                       std::vector<std::string> extraArgs)
    : logPath_(socket.string() + ".log") {
  std::vector<std::string> args = {VANTRY_GATE_BIN, "--listen", "unix:" + socket.string(),
                                   "--threads", "2"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // The child gets this environment alone, so the variables of the shell that runs the tests
  // cannot change its behaviour; the sanitizer options pass through.
  std::vector<std::string> env = {"KELVO_CONF=" + conf.string()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> argv, envp;
  // These pointers lead into the strings of `args` and `env`, which must not change before the
  // exec.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Ready when it answers on its socket; a guard against a hang, no timing.
  for (int tries = 0; tries < 3000; ++tries) {
    int probe = connectUnix(socket.string());
    if (probe >= 0) {
      ::close(probe);
      return;
    }
    int status = 0;
    // A child that has already ended, also with 127 after a failed exec, is reported at once
    // instead of after all 3000 tries of 10 ms, about 30 s.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the gate ended at start: " + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the gate never listened: " + log());
}

GateDaemon::~GateDaemon() {
  if (pid_ > 0) stop();
}

int GateDaemon::stop() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // An end by a signal gives 128 plus its number, as shells do: SIGKILL (9) gives 137, so it
  // cannot pass for a clean 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string GateDaemon::log() const {
  std::ifstream in(logPath_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vantry::testing
