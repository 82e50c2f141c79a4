/*
 * Writes the CGI header, footer and refusal pages into rq.out, and ends requests by throwing
 * EndRequest. The header and the page go into the same buffer, so rq.headerPrinted records whether
 * a status line can still be written; errorPage and accessDenied choose their output by it. fail
 * and deny first write a complete page and then throw, so code after a call to them does not run.
 */
#include "web/framing.h"

namespace vantry {

std::string_view footerLinkUrl() {
  return VANTRY_FOOTER_LINK_URL;
}

void printHeader(Request& rq) {
  // The blank line after Content-Type ends the CGI headers; whatever is written later is page
  // body.
  rq.out << "Status: 200 Output Follows\n"
         << "WWW-Authenticate: Basic\n"
         << "Server: Quillon_2\n"
         << "Content-Type: text/html\n\n"
         << "<BODY BGCOLOR=#FFFFFF TEXT=#0606A0 LINK=#0000FF "
         << "VLINK=#0000FF>\n"
         << "<CENTER><IMG SRC=/Quarvex/graphics/banner.gif><P><BR>\n"
         << "</CENTER>\n";
  rq.headerPrinted = true;
}

void printFooter(Request& rq) {
  // The closing tags end lists, tables and headings that the page may have left open, so the
  // footer does not take on their layout.
  rq.out << "<p><br><br><br><br>\n"
         << "</dl></ul></ol></table></pre>\n"
         << "</h1></h2></h3></h4></h5></h6>\n"
         << "<center><address>Vantry " << kVersionText << " by "
         << "<a href=" << attr(footerLinkUrl()) << ">"
         << "Quarvex Technologies</a></address>\n\n";
}

void errorPage(Request& rq, std::string_view message) {
  if (!rq.headerPrinted) printHeader(rq);
  // An error can strike in the middle of a table or a select, so these are closed before the
  // message is shown.
  rq.out << "</h1></h2></h3></h4></h5></h6>\n"
         << "</select></ul></dl></ol></table>\n"
         << "<h3><CENTER>\n"
         << "\n\nVantry Error!  -  " << html(message) << "\n\n</CENTER></H3>\n";
  printFooter(rq);
}

void accessDenied(Request& rq, std::optional<std::string_view> message) {
  // After the header is out no status can be sent any more: a refusal then
  // shows as a block of the page already begun. Every target checks the
  // credentials before its header, so this is a last resort.
  if (rq.headerPrinted) {
    rq.out << "<CENTER><H1><I>Access Denied</I></H1></CENTER><P><BR><BR><BR>\n";
    if (message) rq.out << "<CENTER><H3>" << html(*message) << "</H3></CENTER><P><BR><BR><BR>\n";
    printFooter(rq);
    return;
  }
  // This does not go through printHeader, which would send status 200; a 401 with a Basic realm
  // makes the browser ask for credentials.
  rq.out << "Status: 401 Error\n"
         << "WWW-Authenticate: Basic realm=\" 'Vantry' \"\n"
         << "Server: Quillon_2\n"
         << "Content-Type: text/html\n\n"
         << "<BODY BGCOLOR=#FFFFFF TEXT=#0606A0 LINK=#0000FF "
         << "VLINK=#0000FF>\n"
         << "<P><BR><CENTER><IMG SRC=/Quarvex/graphics/banner.gif><P><BR>\n"
         << "<H1><I>Access Denied</I></H1></CENTER><P><BR><BR><BR>\n";
  if (message) rq.out << "<CENTER><H3>" << html(*message) << "</H3></CENTER><P><BR><BR><BR>\n";
  printFooter(rq);
  rq.headerPrinted = true;
}

void fail(Request& rq, std::string_view message) {
  errorPage(rq, message);
  // The message is copied because the view may point into a string that is destroyed while the
  // exception unwinds.
  throw EndRequest{1, std::string(message)};
}

void deny(Request& rq, std::optional<std::string_view> message, int status) {
  accessDenied(rq, message);
  // Without a message the page has only its heading, but refusal is still set, to "Access Denied".
  throw EndRequest{status, std::string(message.value_or("Access Denied"))};
}

// Call this before any output: it writes its own header without looking at headerPrinted.
void refuseThrottledSignIn(Request& rq, long retryAfterSeconds, std::string_view until) {
  // No challenge: with one the browser would only ask for the password again.
  rq.out << "Status: 429 Too Many Requests\n"
         << "Retry-After: " << retryAfterSeconds << "\n"
         << "Server: Quillon_2\n"
         << "Content-Type: text/html\n\n"
         << "<BODY BGCOLOR=#FFFFFF TEXT=#0606A0 LINK=#0000FF "
         << "VLINK=#0000FF>\n"
         << "<P><BR><CENTER><IMG SRC=/Quarvex/graphics/banner.gif><P><BR>\n"
         << "<H1><I>Too Many Failed Sign-Ins</I></H1></CENTER><P><BR><BR><BR>\n"
         << "<CENTER><H3>Too many failed sign-ins with this user name from your address. "
         << "Try again after " << html(until) << " UTC.</H3></CENTER><P><BR><BR><BR>\n";
  printFooter(rq);
  rq.headerPrinted = true;
  throw EndRequest{1, std::string("throttled")};
}

void finish(int status) {
  // refusal stays empty here, which tells a normal end from a refused request.
  throw EndRequest{status};
}

}  // namespace vantry
