/*
 * Serves one request to a page where a user of a namespace signs in by Basic authentication, sees
 * his identity, groups and areas, and can change his password. The path is method check, settings,
 * sign-in, then for a POST the same-site check, the form and the change, and last the page. The
 * Account filled at sign-in carries the database session, the failure key's parts and the matched
 * hash through the later steps. An answer that ends early is written first and then thrown as
 * EndRequest, whose status becomes the return value; other runtime errors become the 503 page.
 */
#include "account/account.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "account/areas.h"
#include "account/throttle.h"
#include "client/audit.h"
#include "client/ini.h"
#include "client/kelvo.h"
#include "client/passwords.h"
#include "client/session.h"
#include "policy/basic_credentials.h"
#include "policy/password_check.h"
#include "web/form.h"
#include "web/origin.h"

namespace vantry::account {

std::string tooShortMessage(long minimum) {
  return "The new password must have at least " + std::to_string(minimum) + " characters.";
}

namespace {

// A line for the web server's error log (the CGI's standard error).
void logLine(std::string_view text) {
  // A string_view need not end in a zero byte, so the length is passed as the precision, which
  // printf takes as an int.
  std::fprintf(stderr, "vantry-account: %.*s\n", static_cast<int>(text.size()), text.data());
}

// These names are written out again as literals in writeChangeForm; a name changed in one place
// only would make the field read as empty.
constexpr std::string_view kCurrentField = "CURRENT_PASSWD";
constexpr std::string_view kNewField = "NEW_PASSWD";
constexpr std::string_view kAgainField = "NEW_PASSWD_AGAIN";

// Hashes of a password nobody has, one per scheme, made by hashPassword with
// its usual cost: a user who does not exist costs the same check as one who
// does.
constexpr std::string_view dummyHash(PasswordScheme scheme) {
  // A new scheme needs its own case here: otherwise it falls to the last return, and an unknown
  // user would be checked against a des hash, at a different cost from a real one.
  switch (scheme) {
    case PasswordScheme::Des:
      return "pdN5BkHvluQuo";
    case PasswordScheme::Sha512:
      return "$6$NmOIDdOeoolXnLNF$jT9QmUMgMUR0zbbmgwsYv14rhdszeDY81t."
             "F0ORGxUNIUWuPXZ6VYA5wbcObRwuharYuET6E7KZzooYGs0/hP/";
    case PasswordScheme::Yescrypt:
      return "$y$j9T$dcwX/M3qjURpl4Aypk4sp0$YYyOLatcuXQ9OWRqA9fwhGzWedLWuQDl1RLI/yCw5tC";
    case PasswordScheme::Bcrypt:
      return "$2b$05$QFUPXgzygfGlPnNhvnaJyuKUAmKHeTToZ4hJssBYBX1xq/W5pgUXW";
  }
  return "pdN5BkHvluQuo";
}

// readSettings replaces the scheme or ends the request, while minLength keeps its default when the
// configuration has no value for it.
struct Settings {
  PasswordScheme scheme = PasswordScheme::Des;
  long minLength = kDefaultMinPasswordLength;
};

// What signIn learns about the user. The namespace, address and credentials must be set before
// failureKey() is called, since it is built from them. storedHash is the hash that the sign-in
// matched, and storeNewHash uses it to notice a change made by another request.
struct Account {
  std::string ns;
  std::string address;
  policy::BasicCredentials credentials;
  std::string fullName;
  std::string storedHash;
  bool hadFailures = false;  // wrong passwords are counted for the failure key
  Session db;

  FailureKey failureKey() const { return {ns, credentials.user, address}; }
};

// The result of a POST, shown above the page. The flag chooses the style of the text and also the
// return value of answer.
struct Notice {
  bool changed = false;
  std::string text;
};

long now() {
  return static_cast<long>(std::time(nullptr));
}

// --- The page around everything ----------------------------------------------

constexpr Fixed kStyle =
    "body{font-family:system-ui,sans-serif;margin:0;padding:1em;color:#1a1a2e;"
    "background:#f6f7fb;line-height:1.4}"
    "main{max-width:40em;margin:0 auto;background:#fff;padding:1em 1.5em;"
    "border-radius:8px;box-shadow:0 1px 4px rgba(0,0,0,.1)}"
    "h1{font-size:1.5em}h2{font-size:1.15em;margin-top:1.5em}"
    "dl{display:grid;grid-template-columns:auto 1fr;gap:.25em 1em}dt{font-weight:bold}dd{margin:0}"
    "table{border-collapse:collapse;width:100%}th,td{text-align:left;padding:.3em;"
    "border-bottom:1px solid #ddd;vertical-align:top}td{overflow-wrap:anywhere}"
    "label{display:block;margin-top:.75em;font-weight:bold}"
    "input{width:100%;box-sizing:border-box;padding:.5em;font-size:1em}"
    "button{margin-top:1em;padding:.6em 1.2em;font-size:1em}"
    ".notice{padding:.6em;border-radius:4px}.changed{background:#e3f6e5}"
    ".refused{background:#fde8e8}";

// Leaves the header block open, so that a caller can add a header such as Allow before the
// document starts. The policy admits inline styles and forms posted to this site and nothing else:
// a script or image added to the page would not load until the policy names it.
void writeHeaders(Request& rq, Fixed status) {
  rq.out << "Status: " << status << "\n"
         << "Content-Type: text/html; charset=utf-8\n"
         << "Cache-Control: no-store\n"
         << "X-Frame-Options: DENY\n"
         << "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
         << "form-action 'self'; frame-ancestors 'none'\n"
         << "X-Content-Type-Options: nosniff\n";
}

// The newline at the front is the blank line that ends the headers. A header written after this
// call would land in the body.
void writeDocumentStart(Request& rq, Fixed title) {
  rq.out << "\n<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         << "<title>" << title << "</title>\n<style>" << kStyle << "</style></head>\n"
         << "<body><main>\n<h1>" << title << "</h1>\n";
}

void writeDocumentEnd(Request& rq) {
  rq.out << "<p><a href=\"/\">Back to the site's start</a></p>\n</main></body></html>\n";
}

// The document of one message, then the end of the request.
[[noreturn]] void endWithDocument(Request& rq, Fixed title, std::string_view message) {
  writeDocumentStart(rq, title);
  rq.out << "<p class=\"notice refused\">" << html(message) << "</p>\n";
  writeDocumentEnd(rq);
  // Thrown only after the document is complete, because nothing more is written for the request
  // once the stack unwinds to runAccountRequest.
  throw EndRequest{1, std::string(message)};
}

[[noreturn]] void endWithMessage(Request& rq, Fixed status, Fixed title, std::string_view message) {
  writeHeaders(rq, status);
  endWithDocument(rq, title, message);
}

// The realm names the namespace, so that a browser keeps these credentials
// apart from the management ones and from other namespaces'.
std::string realmOf(std::string_view ns) {
  // The realm stands inside a quoted string, where a bare quote would end it early: a"b becomes
  // a\"b.
  std::string realm;
  for (char c : ns) {
    if (c == '"' || c == '\\') realm += '\\';
    realm += c;
  }
  return realm;
}

[[noreturn]] void askForCredentials(Request& rq, std::string_view ns) {
  writeHeaders(rq, "401 Unauthorized");
  // This header has to come between writeHeaders and endWithDocument, whose first output closes
  // the header block.
  rq.out << "WWW-Authenticate: Basic realm=\""
         << raw(realmOf(ns), "quotes and backslashes escaped; a namespace has no control byte")
         << "\", charset=\"UTF-8\"\n";
  endWithDocument(rq, "Sign in",
                  "Sign in with your user name and password of " + std::string(ns) + ".");
}

// The detail goes to the log alone; the visitor gets a fixed sentence.
[[noreturn]] void databaseUnavailable(Request& rq, std::string_view detail) {
  logLine(detail);
  endWithMessage(rq, "503 Service Unavailable", "Not available",
                 "The authentication database is not available.");
}

[[noreturn]] void notSetUp(Request& rq, std::string_view detail) {
  logLine(detail);
  endWithMessage(rq, "500 Internal Server Error", "Not available",
                 "This page is not set up correctly; the server's error log says why.");
}

// --- Settings and sign-in ------------------------------------------------------

Settings readSettings(Request& rq) {
  Settings settings;
  KelvoClient kelvo;
  std::optional<PasswordScheme> scheme = kelvoPasswordScheme(kelvo);
  if (!scheme) notSetUp(rq, kelvoGetErrMsg(kelvo));
  settings.scheme = *scheme;

  std::string path = kelvoConfigPath();
  IniValue item = readIniValue(path, "vantry", "min_password_length");
  if (item.status != IniLookup::Found) return settings;
  long value = 0;
  auto [end, error] =
      std::from_chars(item.value.data(), item.value.data() + item.value.size(), value);
  // The whole value must be one number. "8" passes; "8x" stops before its end, an empty value and
  // one too large for a long set the error, and "0" is below the minimum. A bad value ends the
  // request instead of falling back to the default.
  if (error != std::errc() || end != item.value.data() + item.value.size() || value < 1) {
    notSetUp(rq, "min_password_length in section [vantry] of " + path +
                     " must be a whole number of at least 1, not '" + item.value + "'");
  }
  settings.minLength = value;
  return settings;
}

// The password is checked against a hash of the configured scheme whether the
// user exists or not, so that the answer takes as long either way.
bool passwordIsRight(const Account& account, std::optional<std::string_view> stored,
                     std::string_view password, const Settings& settings) {
  std::optional<std::string> hash(stored.value_or(dummyHash(settings.scheme)));
  policy::PasswordVerdict verdict = policy::checkPassword(password, hash);
  // Only a real user's hash is worth a note in the log; a dummy hash belongs to nobody.
  if (verdict.outcome == policy::PasswordOutcome::UnverifiableHash && stored) {
    logLine(policy::unverifiableHashNote("'" + account.credentials.user + "' in namespace '" +
                                         account.ns + "'"));
  }
  // Without a stored hash the answer is false even if the password matched the dummy hash.
  return stored && verdict.right();
}

// Returns only for a user whose password matched; every other path ends the request. The steps run
// from cheap to costly: the environment is read first, then the database is opened, the failure
// count looked up, and last the password checked.
Account signIn(Request& rq, const Settings& settings) {
  Account account;
  account.ns = rq.input.getEnv("VANTRY_NAMESPACE").value_or("");
  if (account.ns.empty())
    notSetUp(rq, "VANTRY_NAMESPACE is not set: the server names no namespace");
  account.address = rq.input.getEnv("REMOTE_ADDR").value_or("");
  std::optional<std::string> header = rq.input.getEnv("HTTP_AUTHORIZATION");
  std::optional<policy::BasicCredentials> credentials =
      header ? policy::parseBasicAuthorization(*header) : std::nullopt;
  // Missing, malformed or nameless credentials only bring the browser's prompt. They are not
  // counted as a failure, and the database has not been opened yet.
  if (!credentials || credentials->user.empty()) askForCredentials(rq, account.ns);
  account.credentials = std::move(*credentials);

  account.db = openConfiguredDatabase();
  // Read before the password is checked, so that a blocked key gets the same answer for a right
  // password as for a wrong one. The refusal itself adds nothing to the count.
  FailureState state = failureState(account.db, account.failureKey(), now());
  if (state == FailureState::Blocked) {
    endWithMessage(rq, "429 Too Many Requests", "Sign in", kThrottled);
  }
  std::optional<std::string> stored;
  std::unique_ptr<KelvoResult> user =
      account.db.select("select passwd, full_name from users where namespace='%s' and uname='%s'",
                        {account.ns, account.credentials.user});
  if (KelvoRow row = kelvoFetchRow(*user)) {
    stored = row->at(0);
    account.fullName = row->at(1);
  }
  if (!passwordIsRight(account, stored, account.credentials.password.view(), settings)) {
    // Unknown names are counted like wrong passwords and get the same 401 answer, so neither tells
    // the visitor which names exist.
    recordFailure(account.db, account.failureKey(), now());
    askForCredentials(rq, account.ns);
  }
  account.hadFailures = state == FailureState::Counting;
  // The optional holds a value here, since passwordIsRight returns false without a stored hash.
  account.storedHash = std::move(*stored);
  return account;
}

// --- The change ------------------------------------------------------------------

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // In UTF-8 each byte after the first of a character has the form 10xxxxxx and is skipped. The
    // two bytes C3 A9 of one accented letter thus count as 1. The text is not checked for being
    // valid UTF-8.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// A field absent from the form reads as empty, so the checks that follow treat it like one left
// blank.
std::string_view field(const Request& rq, std::string_view name) {
  return rq.formVars.getFormVar(name).value_or("");
}

// Why the new password cannot be taken; nullopt when it can.
std::optional<std::string> refusalOfNew(std::string_view user, std::string_view fresh,
                                        std::string_view again, const Settings& settings) {
  // The first rule broken gives the message, so the order decides what the user is told. Two
  // different entries are reported before the length or content of either is judged.
  if (fresh != again) return std::string(kNewDiffer);
  if (characterCount(fresh) < static_cast<std::size_t>(settings.minLength)) {
    return tooShortMessage(settings.minLength);
  }
  if (fresh == user) return std::string(kEqualsName);
  // This limit is in bytes, unlike the minimum above, which is in characters: 40 two-byte letters
  // count as 40 there and as 80 here.
  if (fresh.size() > kMaxHashablePassword) return std::string(kTooLongToHash);
  if (!policy::gateCanCarry(user, fresh)) return std::string(kTooLongForGate);
  return std::nullopt;
}

// Actor and user are the same person, as he changes his own password. The row says that a password
// was set but carries neither the password nor its hash. Its outcome is already ok, which holds
// because the row is committed together with the update or not at all.
AuditRow selfServiceRow(const Account& account) {
  AuditRow row;
  row.at = auditTimeNow();
  row.actor = account.credentials.user;
  row.address = account.address;
  row.ns = account.ns;
  row.action = "passwd";
  row.user = account.credentials.user;
  row.passwordSet = true;
  row.detail = "self-service";
  row.outcome = std::string(kOutcomeOk);
  return row;
}

// Stores `hash` in place of the hash the user signed in with, with its audit
// row, in one transaction; false when another request changed it meanwhile.
bool storeNewHash(Account& account, const std::string& hash) {
  ScopedTransaction transaction(account.db);
  // The row is read again under a lock, because the hash from signIn was read before this
  // transaction and may be out of date. The lock keeps it unchanged between the comparison and the
  // update.
  std::unique_ptr<KelvoResult> found =
      account.db.select("select passwd from users where namespace='%s' and uname='%s' for update",
                        {account.ns, account.credentials.user});
  KelvoRow row = kelvoFetchRow(*found);
  // A user deleted meanwhile counts as changed too. Leaving without commit() rolls back and
  // releases the lock.
  if (!row || row->at(0) != account.storedHash) return false;
  account.db.run("update users set passwd='%s' where namespace='%s' and uname='%s'",
                 {hash, account.ns, account.credentials.user});
  writeAuditRow(account.db, selfServiceRow(account));
  transaction.commit();
  // Set only after the commit, so that the account in memory never runs ahead of the database.
  account.storedHash = hash;
  return true;
}

Notice changePassword(Request& rq, Account& account, const Settings& settings) {
  std::string_view current = field(rq, kCurrentField);
  // The password from the form is checked although signIn has just passed, because a browser
  // resends the credentials it keeps without asking the user. A wrong one counts under the same
  // key as a failed sign-in, so guessing through the form runs into the same block.
  if (!passwordIsRight(account, account.storedHash, current, settings)) {
    recordFailure(account.db, account.failureKey(), now());
    return {false, std::string(kWrongCurrent)};
  }
  // Only the form's current password forgets the wrong ones: a page view
  // with the credentials a browser keeps does not.
  if (account.hadFailures) clearFailures(account.db, account.failureKey());
  std::string_view fresh = field(rq, kNewField);
  std::optional<std::string> refusal =
      refusalOfNew(account.credentials.user, fresh, field(rq, kAgainField), settings);
  if (refusal) return {false, std::move(*refusal)};
  std::optional<std::string> hash = hashPassword(fresh, settings.scheme);
  if (!hash) notSetUp(rq, "the new password of a user could not be hashed");
  if (!storeNewHash(account, *hash)) return {false, std::string(kChangedMeanwhile)};
  return {true, std::string(kChanged)};
}

// --- The page ----------------------------------------------------------------------

void writeIdentity(Request& rq, const Account& account) {
  rq.out << "<dl><dt>User name</dt><dd>" << html(account.credentials.user) << "</dd>"
         << "<dt>Full name</dt><dd>" << html(account.fullName) << "</dd>"
         << "<dt>Namespace</dt><dd>" << html(account.ns) << "</dd></dl>\n";
}

void writeGroups(Request& rq, Account& account) {
  rq.out << "<h2>Your groups</h2>\n";
  // The list is opened by the first row and closed only if there was one, so no empty list is
  // written. The number of rows is not known beforehand, as they are written while they are read.
  bool any = false;
  account.db.forEachRow(
      "select group from group_members where namespace='%s' and uname='%s' order by group",
      {account.ns, account.credentials.user}, [&](const StoredRow& row) {
        rq.out << (any ? Fixed("") : Fixed("<ul>")) << "<li>" << html(row.at(0)) << "</li>";
        any = true;
      });
  rq.out << (any ? Fixed("</ul>\n") : Fixed("<p>You belong to no group.</p>\n"));
}

// A link only to an address of this site or of the web: never a script.
bool isLinkable(std::string_view url) {
  return url.starts_with('/') || url.starts_with("http://") || url.starts_with("https://");
}

void writeAreaRow(Request& rq, const AdmittingArea& area) {
  rq.out << "<tr><td>" << html(area.name) << "</td><td>";
  if (isLinkable(area.url)) {
    rq.out << "<a href=\"" << quotedAttr(area.url) << "\">" << html(area.url) << "</a>";
  } else {
    rq.out << html(area.url);
  }
  rq.out << "</td><td>";
  if (area.everyMethod) {
    rq.out << "every method";
  } else {
    for (std::size_t i = 0; i < area.methods.size(); ++i) {
      // The separator goes before each method but the first, so GET and POST give "GET, POST".
      rq.out << (i ? Fixed(", ") : Fixed("")) << html(area.methods[i]);
    }
  }
  rq.out << "</td></tr>\n";
}

void writeAreas(Request& rq, Account& account) {
  rq.out << "<h2>Areas you may enter</h2>\n";
  std::vector<AdmittingArea> areas =
      areasAdmitting(account.db, account.ns, account.credentials.user);
  // Tested before the table is opened, so that a user without areas gets a sentence and not a bare
  // heading row.
  if (areas.empty()) {
    rq.out << "<p>No area admits you.</p>\n";
    return;
  }
  rq.out << "<table><tr><th>Area</th><th>Address</th><th>Methods</th></tr>\n";
  for (const AdmittingArea& area : areas) writeAreaRow(rq, area);
  rq.out << "</table>\n";
}

// The form has no action, so the browser posts it back to the page's own address. The minimum
// shown is the one refusalOfNew applies; the browser itself enforces only that the fields are
// filled.
void writeChangeForm(Request& rq, const Settings& settings) {
  rq.out << "<h2>Change your password</h2>\n"
         << "<form method=\"post\">\n"
         << "<label for=\"current\">Current password</label>"
         << "<input type=\"password\" id=\"current\" name=\"CURRENT_PASSWD\""
         << " autocomplete=\"current-password\" required>\n"
         << "<label for=\"new\">New password (at least " << settings.minLength
         << " characters)</label>"
         << "<input type=\"password\" id=\"new\" name=\"NEW_PASSWD\""
         << " autocomplete=\"new-password\" required>\n"
         << "<label for=\"again\">New password again</label>"
         << "<input type=\"password\" id=\"again\" name=\"NEW_PASSWD_AGAIN\""
         << " autocomplete=\"new-password\" required>\n"
         << "<button type=\"submit\">Change password</button>\n</form>\n";
}

// The status is 200 also when the notice is a refusal, since the user gets the full page with the
// form to try again. The groups and areas are queried while the page is being written, so a
// database error can strike halfway through.
void writePage(Request& rq, Account& account, const Settings& settings,
               const std::optional<Notice>& notice) {
  writeHeaders(rq, "200 OK");
  writeDocumentStart(rq, "Your account");
  if (notice) {
    rq.out << "<p class=\"notice " << (notice->changed ? Fixed("changed") : Fixed("refused"))
           << "\" role=\"status\">" << html(notice->text) << "</p>\n";
  }
  writeIdentity(rq, account);
  writeGroups(rq, account);
  writeAreas(rq, account);
  writeChangeForm(rq, settings);
  writeDocumentEnd(rq);
}

int answer(Request& rq) {
  std::string method = rq.input.getEnv("REQUEST_METHOD").value_or("GET");
  // Other methods are turned away before the configuration or the database is touched. HEAD takes
  // the same path as GET.
  if (method != "GET" && method != "HEAD" && method != "POST") {
    writeHeaders(rq, "405 Method Not Allowed");
    rq.out << "Allow: GET, HEAD, POST\n";
    endWithDocument(rq, "Not allowed", "Use GET or POST.");
  }
  Settings settings = readSettings(rq);
  Account account = signIn(rq, settings);
  std::optional<Notice> notice;
  if (method == "POST") {
    // A browser adds its kept credentials to a post started by another site as well, so a
    // successful sign-in does not show that the user meant to send the form. The test comes before
    // the form is read and before any password in it is tried.
    if (!isSameSiteRequest(rq.input)) {
      endWithMessage(rq, "403 Forbidden", "Refused", "Cross-site request refused.");
    }
    try {
      parseForm(rq.input, rq.formVars);
    } catch (const FormInputError& e) {
      endWithMessage(rq, "400 Bad Request", "Refused", e.message);
    }
    notice = changePassword(rq, account, settings);
  }
  writePage(rq, account, settings, notice);
  // Gives 1 only for a refused change; a plain view and a successful change give 0.
  return notice && !notice->changed ? 1 : 0;
}

}  // namespace

int runAccountRequest(Request& rq) {
  try {
    return answer(rq);
  } catch (const EndRequest& end) {
    return end.status;
  } catch (const std::runtime_error& e) {  // DatabaseError among them
    // Part of a page, its 200 status included, may already be in the output when a query fails. It
    // is dropped so that the 503 answer starts with its own headers.
    rq.out.clear();
    // databaseUnavailable always ends in a throw, and the handlers of the outer try do not catch
    // what another of them throws, so EndRequest needs this inner try.
    try {
      databaseUnavailable(rq, e.what());
    } catch (const EndRequest& end) {
      return end.status;
    }
  }
}

}  // namespace vantry::account
