#include "gate/server.h"

#include <arpa/inet.h>
#include <fastcgi.h>
#include <fcgiapp.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "client/engine.h"
#include "gate/authorizer.h"
#include "gate/store.h"
#include "policy/secret.h"

namespace vantry::gate {
namespace {

constexpr int kBacklog = 1024;
// A connection that sends nothing for this long is dropped, so that it holds
// no worker (nor the end on SIGTERM) for ever. The servers ask at once.
constexpr int kIdleSeconds = 30;

std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

struct FdCloser {
  int fd;
  explicit FdCloser(int descriptor) : fd(descriptor) {}
  FdCloser(FdCloser&& other) noexcept : fd(other.release()) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// A file left at `path` by an earlier run is removed only when it is a
// socket that nobody answers on.
void clearStaleSocket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (!S_ISSOCK(info.st_mode)) {
    throw ServerError{"cannot listen on " + path + ": a file that is no socket is in the way"};
  }
  FdCloser probe{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (probe.fd >= 0 &&
      ::connect(probe.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    throw ServerError{"cannot listen on " + path + ": another process is listening there"};
  }
  ::unlink(path.c_str());
}

int listenUnix(const std::string& path, std::optional<unsigned> mode) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    throw ServerError{"bad unix socket path '" + path + "'"};
  }
  clearStaleSocket(path);
  FdCloser fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (fd.fd < 0) throw ServerError{systemError("cannot make a socket")};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw ServerError{systemError("cannot bind " + path)};
  }
  if (mode && ::chmod(path.c_str(), *mode) != 0) {
    int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
    throw ServerError{systemError("cannot set the permissions of " + path)};
  }
  if (::listen(fd.fd, kBacklog) != 0) {
    ::unlink(path.c_str());
    throw ServerError{systemError("cannot listen on " + path)};
  }
  return fd.release();
}

int listenTcp(const std::string& hostPort) {
  std::size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon + 1 == hostPort.size()) {
    throw ServerError{"bad listen address '" + hostPort + "': use unix:PATH or HOST:PORT"};
  }
  std::string host = hostPort.substr(0, colon);
  std::string port = hostPort.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    throw ServerError{"bad listen address '" + hostPort + "': " + ::gai_strerror(rc)};
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  std::string why = "no address";
  for (addrinfo* a = addresses.get(); a; a = a->ai_next) {
    FdCloser fd{::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol)};
    if (fd.fd < 0) continue;
    int on = 1;
    ::setsockopt(fd.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd.fd, kBacklog) == 0) {
      return fd.release();
    }
    why = std::strerror(errno);
  }
  throw ServerError{"cannot listen on " + hostPort + ": " + why};
}

class FcgiParams final : public RequestParams {
 public:
  explicit FcgiParams(FCGX_ParamArray envp) : envp_(envp) {}
  const char* get(const char* name) const override { return FCGX_GetParam(name, envp_); }

 private:
  FCGX_ParamArray envp_;
};

// The server's copies of the credentials go before the request's memory does.
void wipeCredentials(FCGX_ParamArray envp) {
  for (char** item = envp; item && *item; ++item) {
    std::string_view text(*item);
    if (text.starts_with("HTTP_AUTHORIZATION=") || text.starts_with("REMOTE_PASSWD=")) {
      policy::wipe(*item, text.size());
    }
  }
}

std::string answerSafely(Authorizer& authorizer, FCGX_Request& request, Store& store) {
  try {
    return authorizer.handle(FcgiParams(request.envp), store).render();
  } catch (const std::exception& e) {
    logLine(std::string("request failed: ") + e.what());
    return refusal(500).render();
  }
}

void work(int listenFd, Authorizer& authorizer, const std::string& authHost,
          const std::shared_ptr<AreaCache>& areas, const std::atomic<bool>& stopping) {
  Store store(authHost, areas);
  FCGX_Request request;
  if (FCGX_InitRequest(&request, listenFd, 0) != 0) {
    logLine("cannot set up a FastCGI request");
    return;
  }
  while (!stopping.load()) {
    if (int failure = FCGX_Accept_r(&request); failure < 0) {
      if (stopping.load()) break;
      if (failure == -EAGAIN || failure == -EWOULDBLOCK) continue;  // no one came for a while
      // Out of descriptors or the like: wait a little rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // A request accepted after the end was asked for (the wake-up calls
    // among them) is not answered from the database.
    std::string answer =
        stopping.load() ? refusal(503).render() : answerSafely(authorizer, request, store);
    FCGX_PutStr(answer.data(), static_cast<int>(answer.size()), request.out);
    wipeCredentials(request.envp);
    // One request per connection: an idle kept-alive connection would hold a
    // worker, and would keep SIGTERM waiting.
    request.keepConnection = 0;
    FCGX_Finish_r(&request);
  }
  FCGX_Free(&request, 1);
}

// A worker waiting for a database server's answer leaves its core to the
// others: on a server, several workers per core keep the cores busy.
unsigned defaultThreads(const std::string& authHost) {
  constexpr unsigned kWorkersPerCoreOnAServer = 4;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return isServerHost(authHost) ? cores * kWorkersPerCoreOnAServer : cores;
}

// Connects to our own socket with a request that carries nothing: a worker
// waiting in accept takes it, answers it and sees that it is to end. Each
// connection is left open until the workers have ended.
int wakeUpCall(int listenFd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  FdCloser fd{::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (fd.fd < 0) return -1;
  if (::connect(fd.fd, reinterpret_cast<sockaddr*>(&address), size) != 0 && errno != EINPROGRESS) {
    return -1;
  }
  FCGI_BeginRequestBody begin{};
  begin.roleB0 = FCGI_RESPONDER;
  std::string records;
  appendFcgiRecord(records, FCGI_BEGIN_REQUEST,
                   std::string_view(reinterpret_cast<const char*>(&begin), sizeof begin));
  appendFcgiRecord(records, FCGI_PARAMS, {});
  appendFcgiRecord(records, FCGI_STDIN, {});
  pollfd writable{fd.fd, POLLOUT, 0};
  ::poll(&writable, 1, 1000);
  if (::send(fd.fd, records.data(), records.size(), MSG_NOSIGNAL) < 0) return -1;
  return fd.release();
}

}  // namespace

void appendFcgiRecord(std::string& out, unsigned char type, std::string_view content) {
  if (content.size() > 0xffff)
    throw std::length_error("a FastCGI record holds 65535 bytes at most");
  FCGI_Header header{};
  header.version = FCGI_VERSION_1;
  header.type = type;
  header.requestIdB0 = 1;
  header.contentLengthB1 = static_cast<unsigned char>(content.size() >> 8);
  header.contentLengthB0 = static_cast<unsigned char>(content.size() & 0xff);
  out.append(reinterpret_cast<const char*>(&header), sizeof header);
  out.append(content);
}

ListenSocket ListenSocket::open(const std::string& listen, std::optional<unsigned> socketMode) {
  if (listen.starts_with("unix:")) {
    std::string path = listen.substr(5);
    int fd = listenUnix(path, socketMode);
    return ListenSocket(fd, listen, path);
  }
  return ListenSocket(listenTcp(listen), listen, "");
}

ListenSocket ListenSocket::fromSystemd() {
  const char* fds = std::getenv("LISTEN_FDS");
  const char* pid = std::getenv("LISTEN_PID");
  if (!fds || !pid || std::atoi(fds) < 1 || std::atol(pid) != static_cast<long>(::getpid())) {
    throw ServerError{"no --listen given, and no socket passed by systemd"};
  }
  constexpr int kFirstPassedFd = 3;
  return ListenSocket(kFirstPassedFd, "the socket passed by systemd", "");
}

ListenSocket::~ListenSocket() {
  if (fd_ >= 0) ::close(fd_);
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
}

ListenSocket::ListenSocket(ListenSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      unixPath_(std::exchange(other.unixPath_, {})) {}

void serve(ListenSocket& socket, const Options& options, const std::string& authHost) {
  // Every thread blocks the ending signals; this one waits for them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  if (FCGX_Init() != 0) throw ServerError{"cannot set up the FastCGI library"};
  // Accepted connections take the timeouts over from the listening socket.
  timeval idle{kIdleSeconds, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
  Authorizer authorizer(options.settings);
  std::atomic<bool> stopping{false};
  unsigned threads = options.threads ? options.threads : defaultThreads(authHost);
  auto areas = std::make_shared<AreaCache>();

  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back(work, socket.fd(), std::ref(authorizer), std::cref(authHost),
                         std::cref(areas), std::cref(stopping));
  }
  logLine("listening on " + socket.name() + " with " + std::to_string(threads) + " workers");

  int signal = 0;
  while (sigwait(&ending, &signal) != 0) {
  }
  logLine(std::string("ending on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
          " after the requests in progress");
  stopping.store(true);
  // One call per worker: each worker either takes one and ends, or finishes
  // the request it is answering and ends.
  std::vector<FdCloser> calls;
  calls.reserve(workers.size());
  for (std::size_t i = 0; i < workers.size(); ++i) calls.emplace_back(wakeUpCall(socket.fd()));
  for (std::thread& worker : workers) worker.join();
}

}  // namespace vantry::gate
