#include "gate/server.h"

#include <arpa/inet.h>
#include <fastcgi.h>
#include <fcgiapp.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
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

// A TCP peer must be one of the addresses in FCGI_WEB_SERVER_ADDRS (IPv4,
// comma-separated) when that is set, as the FastCGI library's own accept
// has it. TCP connections send each record at once.
bool fromAllowedPeer(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return true;
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const char* allowed = std::getenv("FCGI_WEB_SERVER_ADDRS");
  if (!allowed || peer.ss_family != AF_INET) return true;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  std::string_view list(allowed);
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = std::min(list.find(',', start), list.size());
    if (list.substr(start, end - start) == text) return true;
    start = end + 1;
  }
  return false;
}

// The listening socket and every connection the web server keeps open
// between requests (FCGI_KEEP_CONN) wait in one epoll set; a free worker takes
// whichever is ready, so an idle kept connection holds no worker, however many
// the server keeps. Each is armed for one worker at a time (EPOLLONESHOT).
class Connections {
 public:
  explicit Connections(int listenFd) : listenFd_(listenFd) {
    if (epoll_.fd < 0 || stop_.fd < 0) throw ServerError{systemError("cannot set up epoll")};
    int flags = ::fcntl(listenFd, F_GETFL);
    if (flags < 0 || ::fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) != 0) {
      throw ServerError{systemError("cannot set up the listening socket")};
    }
    // EPOLLEXCLUSIVE: one new connection wakes one worker, not all of them.
    watch(listenFd, EPOLLIN | EPOLLEXCLUSIVE);
    watch(stop_.fd, EPOLLIN);  // never read: once written it wakes every worker
  }

  // The next connection with a request to read, or -1 once the end is asked.
  int next() {
    for (;;) {
      epoll_event ready{};
      int n = ::epoll_wait(epoll_.fd, &ready, 1, -1);
      if (n < 0 && errno != EINTR) {
        logLine(systemError("epoll_wait failed"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (n != 1) continue;
      if (ready.data.fd == stop_.fd) return -1;
      if (ready.data.fd != listenFd_) return ready.data.fd;
      if (int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
        if (fromAllowedPeer(fd)) return fd;
        ::close(fd);
        continue;
      }
      // EAGAIN: another worker took it first.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or the like: wait a little rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }

  // Hands a kept connection back to the set for its next request.
  void keep(int fd) {
    epoll_event again{};
    again.events = EPOLLIN | EPOLLONESHOT;
    again.data.fd = fd;
    if (::epoll_ctl(epoll_.fd, EPOLL_CTL_MOD, fd, &again) != 0 &&
        ::epoll_ctl(epoll_.fd, EPOLL_CTL_ADD, fd, &again) != 0) {
      ::close(fd);
    }
  }

  void stop() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stop_.fd, &one, sizeof one);
  }

 private:
  void watch(int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_.fd, EPOLL_CTL_ADD, fd, &event) != 0) {
      throw ServerError{systemError("cannot set up epoll")};
    }
  }

  int listenFd_;
  FdCloser epoll_{::epoll_create1(EPOLL_CLOEXEC)};
  FdCloser stop_{::eventfd(0, EFD_CLOEXEC)};
};

void work(Connections& connections, Authorizer& authorizer, const std::string& authHost,
          const std::shared_ptr<AreaCache>& areas, const std::atomic<bool>& stopping) {
  Store store(authHost, areas);
  FCGX_Request request;
  // No listening socket for the library: the connections come from the set.
  if (FCGX_InitRequest(&request, -1, 0) != 0) {
    logLine("cannot set up a FastCGI request");
    return;
  }
  for (int fd = connections.next(); fd >= 0; fd = connections.next()) {
    request.ipcFd = fd;
    // So that the library reads the request from this connection instead of
    // closing it; the web server's FCGI_KEEP_CONN flag sets it anew.
    request.keepConnection = 1;
    // Fails on a connection that closed or sent no request; the library has
    // closed it then.
    if (FCGX_Accept_r(&request) < 0) continue;
    // A request accepted after the end was asked for is not answered from
    // the database.
    std::string answer =
        stopping.load() ? refusal(503).render() : answerSafely(authorizer, request, store);
    FCGX_PutStr(answer.data(), static_cast<int>(answer.size()), request.out);
    wipeCredentials(request.envp);
    if (stopping.load()) request.keepConnection = 0;
    // Closes the connection unless the server asked to keep it.
    FCGX_Finish_r(&request);
    if (request.ipcFd >= 0) connections.keep(std::exchange(request.ipcFd, -1));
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

  Connections connections(socket.fd());
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back(work, std::ref(connections), std::ref(authorizer), std::cref(authHost),
                         std::cref(areas), std::cref(stopping));
  }
  logLine("listening on " + socket.name() + " with " + std::to_string(threads) + " workers");

  int signal = 0;
  while (sigwait(&ending, &signal) != 0) {
  }
  logLine(std::string("ending on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
          " after the requests in progress");
  stopping.store(true);
  // Each worker finishes the request it is answering, if any, and ends.
  connections.stop();
  for (std::thread& worker : workers) worker.join();
}

}  // namespace vantry::gate
