#define _GNU_SOURCE
/* The floor of a FastCGI authorizer: admits every request without reading
 * anything. bench/gate.sh runs it where the gate runs, on the gate's FastCGI
 * library, with as many threads as the gate, behind the same auth_request.
 *
 *   null-authorizer SOCKET THREADS [--keep-conn]
 *
 * Without --keep-conn each thread takes a connection, answers its one
 * request and closes it, as the gate did. With --keep-conn a connection the
 * web server asks to keep (FCGI_KEEP_CONN) stays open, waiting in one epoll
 * set with the listening socket: any thread that is free takes whichever is
 * ready, so an idle kept connection holds no thread. */
#include <errno.h>
#include <fcgiapp.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static const char answer[] = "Status: 200 OK\r\n\r\n";

struct shared {
  int listen_fd;
  int epoll_fd;
};

static void respond(FCGX_Request* request) {
  FCGX_PutStr(answer, (int)sizeof answer - 1, request->out);
  FCGX_Finish_r(request);
}

static void* one_per_connection(void* arg) {
  const struct shared* shared = arg;
  FCGX_Request request;
  FCGX_InitRequest(&request, shared->listen_fd, 0);
  for (;;) {
    if (FCGX_Accept_r(&request) < 0) continue;
    request.keepConnection = 0;
    respond(&request);
  }
  return NULL;
}

/* Answers the request waiting on `fd`; returns the connection to the set
 * when the server keeps it, else libfcgi has closed it. */
static void serve_connection(const struct shared* shared, FCGX_Request* request, int fd) {
  request->ipcFd = fd;
  request->keepConnection = 1; /* so that the accept does not close it first */
  if (FCGX_Accept_r(request) < 0) return;
  respond(request);
  if (request->ipcFd < 0) return;
  struct epoll_event again = {.events = EPOLLIN | EPOLLONESHOT, .data.fd = request->ipcFd};
  if (epoll_ctl(shared->epoll_fd, EPOLL_CTL_MOD, request->ipcFd, &again) != 0 &&
      epoll_ctl(shared->epoll_fd, EPOLL_CTL_ADD, request->ipcFd, &again) != 0) {
    close(request->ipcFd);
  }
  request->ipcFd = -1;
}

static void* kept_connections(void* arg) {
  const struct shared* shared = arg;
  FCGX_Request request;
  /* No listening socket of its own: the connections come from the set. */
  FCGX_InitRequest(&request, -1, 0);
  for (;;) {
    struct epoll_event ready;
    if (epoll_wait(shared->epoll_fd, &ready, 1, -1) != 1) continue;
    int fd = ready.data.fd;
    if (fd == shared->listen_fd) {
      fd = accept4(shared->listen_fd, NULL, NULL, SOCK_CLOEXEC);
      if (fd < 0) continue;
    }
    serve_connection(shared, &request, fd);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 3 || atoi(argv[2]) < 1) {
    fprintf(stderr, "usage: %s SOCKET THREADS [--keep-conn]\n", argv[0]);
    return 2;
  }
  int keep = argc > 3 && strcmp(argv[3], "--keep-conn") == 0;
  int threads = atoi(argv[2]);
  if (FCGX_Init() != 0) return 1;
  signal(SIGTERM, SIG_DFL); /* the library would only note it */
  struct shared shared = {FCGX_OpenSocket(argv[1], 1024), -1};
  if (shared.listen_fd < 0) {
    fprintf(stderr, "cannot listen on %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  if (keep) {
    shared.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    fcntl(shared.listen_fd, F_SETFL, fcntl(shared.listen_fd, F_GETFL) | O_NONBLOCK);
    struct epoll_event listening = {.events = EPOLLIN | EPOLLEXCLUSIVE,
                                    .data.fd = shared.listen_fd};
    if (shared.epoll_fd < 0 ||
        epoll_ctl(shared.epoll_fd, EPOLL_CTL_ADD, shared.listen_fd, &listening) != 0) {
      perror("epoll");
      return 1;
    }
  }
  pthread_t worker;
  for (int i = 0; i < threads; ++i) {
    if (pthread_create(&worker, NULL, keep ? kept_connections : one_per_connection, &shared) != 0) {
      perror("pthread_create");
      return 1;
    }
  }
  pthread_join(worker, NULL);
  return 0;
}
