// Runs the CGI program as a web server would, against a database made by the
// setup command, for the integration tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/kelvo.h"

namespace vantry::testing {

struct CgiResponse {
  int status = -1;     // the exit status
  std::string output;  // everything written to standard output
  std::string errors;  // what went to standard error (the web server's log)

  std::string headers() const;  // the CGI header lines
  std::string body() const;     // what follows the empty line
};

using Env = std::map<std::string, std::string>;

struct ProcessResult {
  int status = -1;
  std::string output;
  std::string errors;
};

// Runs `program` with exactly `env` (plus sanitizer options) and `input` on
// standard input.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const Env& env, const std::string& input);

std::string basicAuth(const std::string& user, const std::string& password);

// A fresh database with the management user "admin" (password "secret")
// holding every privilege over SuperUser.
class CgiTest : public ::testing::Test {
 protected:
  static constexpr const char* kAdmin = "admin";
  static constexpr const char* kAdminPassword = "secret";

  void SetUp() override;
  void TearDown() override;

  // A request with credentials of admin unless env says otherwise.
  CgiResponse get(const std::string& pathInfo, const std::string& query = "", Env env = {});
  CgiResponse post(const std::string& pathInfo, const std::string& body, Env env = {});
  CgiResponse run(Env env, const std::string& body = "");

  // Runs a query of the dialect on the test database (values escaped by the caller).
  void sql(const std::string& text);
  std::vector<StoredRow> rows(const std::string& text);
  // Adds a management user with `level` over each namespace named. Both store
  // the password as a traditional DES hash.
  void addManager(const std::string& name, const std::string& password,
                  const std::map<std::string, int>& levels);
  void addUser(const std::string& ns, const std::string& name, const std::string& password,
               const std::string& fullName = "");

  ProcessResult setup(const std::vector<std::string>& args, const std::string& input);

  // Requests write nothing to standard error unless a test says it expects a
  // log line.
  bool expectLog_ = false;

  Env baseEnv() const;
  bool onServer() const { return !serverHost_.empty(); }
  // The auth_host of the test database.
  std::string authHost() const { return onServer() ? serverHost_ : dir_.string(); }

  std::filesystem::path dir_;
  std::filesystem::path conf_;
  std::string serverHost_;
  KelvoClient kelvo_;
  int sock_ = -1;
};

}  // namespace vantry::testing
