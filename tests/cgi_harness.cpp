/*
 * Runs the CGI program and the setup command as child processes and returns their exit status,
 * output and error text. SetUp has to come first: it makes a temporary folder and a configuration
 * file, runs init to create the tables, opens a connection and adds the admin user. get and post
 * complete the request variables and hand them to run, which lays them over baseEnv and calls
 * runProcess; there pump moves the bytes until the child has closed its ends. sql, rows and the
 * add helpers skip the programs and work directly on the connection.
 */
#include "tests/cgi_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "access/query.h"
#include "client/passwords.h"
#include "client/query_text.h"
#include "policy/basic_credentials.h"
#include "web/codecs.h"

namespace vantry::testing {

// Ends with the newline of the last header line. Without a blank line, npos + 1 is 0 and the
// result is empty.
std::string CgiResponse::headers() const {
  return output.substr(0, output.find("\n\n") + 1);
}

std::string CgiResponse::body() const {
  // The missing blank line needs its own test here, as npos + 2 would be a valid position in the
  // text.
  std::size_t end = output.find("\n\n");
  return end == std::string::npos ? std::string() : output.substr(end + 2);
}

namespace {

// Owns both ends of a pipe. An end set to -1 is closed or handed over, and closeEnd then leaves it
// alone, so no descriptor is closed twice.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    // The flag closes the originals in the child at execve, while the copies made by dup2 stay
    // open. Otherwise the child would hold the writing end of its own input and never see it end.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

// Feeds `input` to fd `in` and collects fds `out` and `err` until all close.
void pump(int in, const std::string& input, int out, int err, ProcessResult& result) {
  std::size_t written = 0;
  // Closing at once gives a child that reads its input an immediate end of file.
  if (input.empty()) {
    ::close(in);
    in = -1;
  }
  while (out >= 0 || err >= 0 || in >= 0) {
    // poll skips negative descriptors, so a closed one keeps its place and the indexes stay fixed.
    // All three are watched together because the child may write before it has read everything.
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
    // The limit is 30 seconds without any event, not for the whole run.
    if (poll(fds, 3, 30000) <= 0) throw std::runtime_error("CGI process hangs");
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report a hang-up alone, and read then
      // returns 0.
      if (fds[i].fd >= 0 && fds[i].revents) {
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? result.output : result.errors).append(buf, static_cast<std::size_t>(n));
        } else {
          ::close(fds[i].fd);
          (i == 0 ? out : err) = -1;
        }
      }
    }
    if (in >= 0 && fds[2].revents) {
      // A write may take less than it is offered; written marks where the next one goes on.
      ssize_t n = ::write(in, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed write ends the input without an error, since a program may finish without reading
      // it all.
      if (n <= 0 || written == input.size()) {
        ::close(in);
        in = -1;
      }
    }
  }
}

}  // namespace

// The child gets the variables in env and the sanitizer options, nothing else from the test's
// environment. execve does not search PATH, so program must be a path.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const Env& env, const std::string& input) {
  Pipe in, out, err;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name); value && !env.count(name)) {
      envStrings.push_back(std::string(name) + "=" + value);
    }
  }
  // These pointers lead into envStrings, which must not grow from here on; argv depends on
  // argStrings in the same way.
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in.fds[0], 0);
    dup2(out.fds[1], 1);
    dup2(err.fds[1], 2);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
  }
  // The parent must give up the child's ends. While it held a writing end itself, reading the
  // output would never come to an end.
  in.closeEnd(0);
  out.closeEnd(1);
  err.closeEnd(1);
  ProcessResult result;
  int inFd = in.fds[1], outFd = out.fds[0], errFd = err.fds[0];
  // pump closes these three descriptors, so the Pipe objects must forget them.
  in.fds[1] = out.fds[0] = err.fds[0] = -1;
  // Writing to a child that has already closed its input would otherwise kill the test; now write
  // returns an error, which pump handles.
  signal(SIGPIPE, SIG_IGN);
  pump(inFd, input, outFd, errFd, result);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child ended by a signal gives 128 plus its number, as in a shell: signal 11 becomes 139.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

std::string basicAuth(const std::string& user, const std::string& password) {
  return "Basic " + policy::base64Encode(user + ":" + password);
}

namespace {

constexpr const char* kTables[] = {"users",       "perms",           "namespaces",      "groups",
                                   "group_admin", "group_members",   "areas",           "area_acl",
                                   "audit_log",   "account_failures", "signin_failures"};

}  // namespace

void CgiTest::SetUp() {
  // getenv gives null for an unset variable, which a std::string cannot be built from.
  const char* host = std::getenv("VANTRY_TEST_AUTH_HOST");
  serverHost_ = host ? host : "";
  // mkdtemp writes the final name over the X's, so this has to be an array that can be changed.
  char pattern[] = "/tmp/vantry-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  conf_ = dir_ / "kelvo.conf";
  std::ofstream(conf_) << "[quillon]\nauth_host = " << authHost() << "\n";
  ProcessResult init = setup({"init"}, "");
  ASSERT_EQ(init.status, 0) << init.errors;

  sock_ = kelvoConnect(kelvo_, authHost());
  ASSERT_GE(sock_, 0) << kelvoGetErrMsg(kelvo_);
  ASSERT_EQ(kelvoSelectDB(kelvo_, sock_, "quillon"), 0) << kelvoGetErrMsg(kelvo_);
  // A server keeps its data from one test to the next, so the tables are emptied by hand; admin is
  // added after that, or he would be deleted too.
  if (onServer()) {
    for (const char* table : kTables) sql(std::string("delete from ") + table);
  }
  addManager(kAdmin, kAdminPassword, {{"SuperUser", 0x3f}});
}

void CgiTest::TearDown() {
  // With an error code, remove_all reports trouble here instead of throwing, and a folder that
  // cannot be removed does not fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

ProcessResult CgiTest::setup(const std::vector<std::string>& args, const std::string& input) {
  return runProcess(VANTRY_SETUP_BIN, args, {{"KELVO_CONF", conf_.string()}}, input);
}

Env CgiTest::baseEnv() const {
  return {{"KELVO_CONF", conf_.string()},
          {"GATEWAY_INTERFACE", "CGI/1.1"},
          {"SERVER_PROTOCOL", "HTTP/1.1"},
          {"HTTP_AUTHORIZATION", basicAuth(kAdmin, kAdminPassword)}};
}

// The caller's variables replace those of baseEnv. The value "<unset>" removes one altogether,
// which an empty value would not do.
CgiResponse CgiTest::run(Env env, const std::string& body) {
  Env full = baseEnv();
  for (auto& [name, value] : env) full[name] = value;
  for (auto it = full.begin(); it != full.end();) {
    it = it->second == "<unset>" ? full.erase(it) : std::next(it);
  }
  ProcessResult result = runProcess(VANTRY_CGI_BIN, {}, full, body);
  // Output on standard error fails the test unless it has set expectLog_ beforehand.
  if (!expectLog_) {
    EXPECT_EQ(result.errors, "") << "the CGI wrote to standard error";
  }
  return {result.status, result.output, result.errors};
}

// emplace keeps what the caller has set. An empty path or query leaves its variable out, as for
// the start page.
CgiResponse CgiTest::get(const std::string& pathInfo, const std::string& query, Env env) {
  env.emplace("REQUEST_METHOD", "GET");
  if (!pathInfo.empty()) env.emplace("PATH_INFO", pathInfo);
  if (!query.empty()) env.emplace("QUERY_STRING", query);
  return run(std::move(env));
}

// The length is taken from the body, which goes to the program's standard input.
CgiResponse CgiTest::post(const std::string& pathInfo, const std::string& body, Env env) {
  env.emplace("REQUEST_METHOD", "POST");
  env.emplace("CONTENT_TYPE", "application/x-www-form-urlencoded");
  env.emplace("CONTENT_LENGTH", std::to_string(body.size()));
  if (!pathInfo.empty()) env.emplace("PATH_INFO", pathInfo);
  return run(std::move(env), body);
}

void CgiTest::sql(const std::string& text) {
  // A failed assertion leaves this function but not the test that called it.
  ASSERT_EQ(kelvoQuery(kelvo_, sock_, text), 0) << text << ": " << kelvoGetErrMsg(kelvo_);
}

std::vector<StoredRow> CgiTest::rows(const std::string& text) {
  std::vector<StoredRow> all;
  EXPECT_EQ(kelvoQuery(kelvo_, sock_, text), 0) << text << ": " << kelvoGetErrMsg(kelvo_);
  // A statement without a result set gives an empty list.
  if (std::unique_ptr<KelvoResult> result = kelvoStoreResult(kelvo_)) {
    while (KelvoRow row = kelvoFetchRow(*result)) all.push_back(*row);
  }
  return all;
}

void CgiTest::addUser(const std::string& ns, const std::string& name, const std::string& password,
                      const std::string& fullName) {
  // The password is stored as a hash; value() throws if none could be made.
  sql(formatQueryText(
      "insert into users (namespace,uname,passwd,full_name) values ('%s','%s','%s','%s')",
      {ns, name, hashPassword(password, PasswordScheme::Des).value(), fullName}));
}

// A manager is a user of the namespace SuperUser with one row in perms for each entry of levels.
// With no entries he can be recognised but has no permission.
void CgiTest::addManager(const std::string& name, const std::string& password,
                         const std::map<std::string, int>& levels) {
  addUser("SuperUser", name, password, "Manager " + name);
  for (const auto& [ns, level] : levels) {
    sql(formatQueryText("insert into perms (namespace,uname,level) values ('%s','%s',%d)",
                        {ns, name, level}));
  }
}

}  // namespace vantry::testing
