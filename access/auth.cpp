#include "access/auth.h"

#include <cstdio>

#include "access/query.h"
#include "client/names.h"
#include "client/passwords.h"
#include "client/query_text.h"
#include "policy/basic_credentials.h"
#include "policy/password_check.h"
#include "web/framing.h"

namespace vantry {

namespace {

// A line for the web server's error log (the CGI's standard error).
void logLine(std::string_view text) {
  std::fprintf(stderr, "vantry: %.*s\n", static_cast<int>(text.size()), text.data());
}

// Before the credentials are checked the page may be anyone's: it names no
// file, folder, host or user. The detail goes to the error log.
[[noreturn]] void databaseUnavailable(ManagementRequest& rq, std::string_view detail) {
  logLine(detail);
  fail(rq, "The authentication database is not available");
}

}  // namespace

PasswordScheme configuredPasswordScheme(ManagementRequest& rq) {
  KelvoClient kelvo;
  std::optional<PasswordScheme> scheme = kelvoPasswordScheme(kelvo);
  if (!scheme) {
    logLine(kelvoGetErrMsg(kelvo));
    fail(rq, "The password scheme in the configuration is not known");
  }
  return *scheme;
}

void openDatabase(ManagementRequest& rq) {
  try {
    rq.db = openConfiguredDatabase();
  } catch (const DatabaseError& e) {
    databaseUnavailable(rq, e.what());
  }
}

namespace {

policy::BasicCredentials readCredentials(ManagementRequest& rq) {
  std::optional<std::string> header = rq.input.getEnv("HTTP_AUTHORIZATION");
  if (!header) deny(rq, "No Auth Info");
  policy::SignInCredentials read = policy::readSignInCredentials(*header);
  if (!read.credentials) {
    deny(rq, read.refusal == policy::SignInRefusal::NoBlank ? "No Passwd"
                                                            : "Missing Username or Passwd");
  }
  return std::move(*read.credentials);
}

// The stored hash of the management user, nullopt when there is none.
std::optional<std::string> storedHashOf(ManagementRequest& rq) {
  formatQuery(rq, "select passwd from users where uname = '%s' and namespace = '%s'",
              {rq.currentUser, kSuperUser});
  std::unique_ptr<KelvoResult> result;
  try {
    result = rq.db.select(rq.queryBuf);
  } catch (const DatabaseError& e) {
    databaseUnavailable(rq, e.what());
  }
  KelvoRow row = kelvoFetchRow(*result);
  if (!row) return std::nullopt;
  return row->at(0);
}

// Gives the management user a hash of the configured scheme in place of
// `stored`, made from the password that has just matched it. A des setting
// rewrites nothing: it would weaken a strong hash. A failure is logged and the
// login goes on.
void upgradeStoredHash(ManagementRequest& rq, std::string_view stored) {
  PasswordScheme scheme = configuredPasswordScheme(rq);
  if (scheme == PasswordScheme::Des || schemeOfHash(stored) == scheme) return;
  std::optional<std::string> hash = hashPassword(rq.currentPassword.view(), scheme);
  if (!hash) {
    logLine("cannot hash the password of " + rq.currentUser + " anew; its old hash stays");
    return;
  }
  // The old hash in the condition: a password that another request changed
  // meanwhile stays as that request left it.
  std::string text = formatQueryText(
      "update users set passwd='%s' where uname='%s' and namespace='%s' and passwd='%s'",
      {*hash, rq.currentUser, kSuperUser, stored});
  if (text.size() > kQueryBufSize - 1) {
    logLine("the new password hash of " + rq.currentUser + " does not fit a query; not stored");
    return;
  }
  rq.queryBuf = std::move(text);
  // A statement of its own, outside any transaction: on PostgreSQL a failed
  // statement inside one would make every later query of the request fail.
  try {
    rq.db.run(rq.queryBuf);
  } catch (const DatabaseError& e) {
    logLine("cannot store the new password hash of " + rq.currentUser + ": " + e.what());
  }
}

void checkPassword(ManagementRequest& rq) {
  std::optional<std::string> stored = storedHashOf(rq);
  if (!stored) deny(rq, "Invalid Username");
  policy::PasswordVerdict verdict = policy::checkPassword(rq.currentPassword.view(), stored);
  if (verdict.right()) {
    upgradeStoredHash(rq, *stored);
    return;
  }
  if (verdict.outcome == policy::PasswordOutcome::UnverifiableHash) {
    logLine(policy::unverifiableHashNote(rq.currentUser));
  }
  deny(rq, "Bad Passwd");
}

std::string noAccessMessage(std::string_view ns) {
  std::string message = "No Access To Namespace '" + std::string(ns) + "'";
  if (message.size() > kMessageBufSize - 1) message.resize(kMessageBufSize - 1);
  return message;
}

void checkPrivilege(ManagementRequest& rq, int mask) {
  std::unique_ptr<KelvoResult> perms =
      selectQuery(rq, "select level, namespace from perms where uname = '%s'", {rq.currentUser});
  if (kelvoNumRows(*perms) == 0) deny(rq, "You have no management permission");
  while (KelvoRow row = kelvoFetchRow(*perms)) {
    if (row->at(1) != rq.currentNamespace) continue;
    if (mask == PRIV_ANY || (row->number(0) & mask) != 0) return;
    deny(rq, "Bad Access Level");
  }
  deny(rq, noAccessMessage(rq.currentNamespace));
}

}  // namespace

void recheckPrivilege(ManagementRequest& rq, int mask) {
  std::unique_ptr<KelvoResult> perms =
      selectQuery(rq, "select level from perms where uname='%s' and namespace='%s' for share",
                  {rq.currentUser, rq.currentNamespace});
  KelvoRow row = kelvoFetchRow(*perms);
  if (!row) fail(rq, noAccessMessage(rq.currentNamespace));
  if (mask != PRIV_ANY && (row->number(0) & mask) == 0) fail(rq, "Bad Access Level");
}

void checkAuth(ManagementRequest& rq, int mask) {
  policy::BasicCredentials credentials = readCredentials(rq);
  rq.currentUser = std::move(credentials.user);
  rq.currentPassword = std::move(credentials.password);
  openDatabase(rq);
  checkPassword(rq);
  rq.signedIn = true;
  checkPrivilege(rq, mask);
}

}  // namespace vantry
