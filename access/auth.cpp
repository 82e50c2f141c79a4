#include "access/auth.h"

#include <cstdio>
#include <ctime>

#include "access/query.h"
#include "client/audit.h"
#include "client/names.h"
#include "client/passwords.h"
#include "client/query_text.h"
#include "client/signin_failures.h"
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

// The pair whose failed sign-ins are counted: the client's address and the
// management user named, or the one row of the address for other names.
struct SignInPair {
  std::string address;
  std::string bucket;
  bool managementUser;
};

// The row of a failed sign-in in the audit log. A name that is no management
// user is not written: it is often a password typed into the wrong box.
AuditRow signInRefusalRow(ManagementRequest& rq, const SignInPair& pair, std::string_view reason) {
  AuditRow row;
  row.at = auditTimeNow();
  row.actor = pair.managementUser ? rq.currentUser : "unknown user";
  row.address = pair.address;
  row.ns = rq.currentNamespace;
  row.action = "sign-in";
  row.outcome = kOutcomeRefused;
  row.reason = reason;
  return row;
}

std::string utcClockTime(long at) {
  std::time_t time = static_cast<std::time_t>(at);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

[[noreturn]] void refuseThrottled(ManagementRequest& rq, const SignInPair& pair, long blockedUntil,
                                  long now) {
  try {
    writeAuditRow(rq.db, signInRefusalRow(rq, pair, "throttled"));
  } catch (const DatabaseError& e) {
    logLine(std::string("cannot write the audit log: ") + e.what());
  }
  refuseThrottledSignIn(rq, blockedUntil - now, utcClockTime(blockedUntil));
}

// Counts the failure and writes its audit row, in one transaction. When that
// cannot be done the sign-in is refused all the same; the reason goes to the
// error log.
void recordFailedSignIn(ManagementRequest& rq, const SignInPair& pair, std::string_view reason,
                        long now) {
  std::string error;
  std::optional<SignInLimits> limits = configuredSignInLimits(error);
  if (!limits) {
    logLine(error);
    fail(rq, "The sign-in limits in the configuration are not valid");
  }
  try {
    ScopedTransaction transaction(rq.db);
    countSignInFailure(rq.db, pair.address, pair.bucket, *limits, now);
    writeAuditRow(rq.db, signInRefusalRow(rq, pair, reason));
    transaction.commit();
  } catch (const DatabaseError& e) {
    logLine(std::string("cannot count a failed sign-in: ") + e.what());
  }
}

// The password check, with the count of failed sign-ins in front of it: a
// pair blocked is refused before its password is looked at.
void checkPassword(ManagementRequest& rq) {
  std::optional<std::string> stored = storedHashOf(rq);
  SignInPair pair{rq.input.getEnv("REMOTE_ADDR").value_or(""),
                  stored ? rq.currentUser : std::string(kUnknownUserBucket), stored.has_value()};
  SignInRecord record;
  try {
    record = readSignInRecord(rq.db, pair.address, pair.bucket);
  } catch (const DatabaseError& e) {
    databaseUnavailable(rq, e.what());
  }
  long now = static_cast<long>(std::time(nullptr));
  if (record.blockedUntil > now) refuseThrottled(rq, pair, record.blockedUntil, now);

  if (!stored) {
    recordFailedSignIn(rq, pair, "unknown user", now);
    deny(rq, "Invalid Username");
  }
  policy::PasswordVerdict verdict = policy::checkPassword(rq.currentPassword.view(), stored);
  if (verdict.right()) {
    if (record.counted) {
      try {
        clearSignInFailures(rq.db, pair.address, pair.bucket);
      } catch (const DatabaseError& e) {
        logLine(std::string("cannot clear the failed sign-ins: ") + e.what());
      }
    }
    upgradeStoredHash(rq, *stored);
    return;
  }
  if (verdict.outcome == policy::PasswordOutcome::UnverifiableHash) {
    logLine(policy::unverifiableHashNote(rq.currentUser));
  }
  recordFailedSignIn(rq, pair, "wrong password", now);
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
