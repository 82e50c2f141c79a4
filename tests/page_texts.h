// The frame every page shares, for tests that compare whole pages.
#pragma once

#include <string>

#include "web/framing.h"

namespace vantry::testing {

// Builds the expected text of whole pages, so a test can check a response with one string
// comparison. An ordinary page is kPageHeader, its own content and kPageFooter. errorPageText puts
// the error block, which already ends with the footer, straight after the header, while
// accessDeniedText brings its own 401 header and shares only the footer.
inline const std::string kPageHeader =
    "Status: 200 Output Follows\n"
    "WWW-Authenticate: Basic\n"
    "Server: Quillon_2\n"
    "Content-Type: text/html\n\n"
    "<BODY BGCOLOR=#FFFFFF TEXT=#0606A0 LINK=#0000FF VLINK=#0000FF>\n"
    "<CENTER><IMG SRC=/Quarvex/graphics/banner.gif><P><BR>\n"
    "</CENTER>\n";

// As an inline variable it is initialised before constants defined later in a file that includes
// this header, so those may be built from it at start-up.
inline const std::string kPageFooter =
    "<p><br><br><br><br>\n"
    "</dl></ul></ol></table></pre>\n"
    "</h1></h2></h3></h4></h5></h6>\n"
    "<center><address>Vantry 2.0.11 - OS/2 Warp build 1 by "
    "<a href=" +
    std::string(footerLinkUrl()) + ">Quarvex Technologies</a></address>\n\n";

// The error block and the footer, as they follow whatever the page wrote.
inline std::string errorBlock(const std::string& escapedMessage) {
  // The closing tags come first because the page may have stopped inside an open heading, list or
  // table. The message goes in unchanged, so the caller passes it already escaped.
  return "</h1></h2></h3></h4></h5></h6>\n"
         "</select></ul></dl></ol></table>\n"
         "<h3><CENTER>\n"
         "\n\nVantry Error!  -  " +
         escapedMessage + "\n\n</CENTER></H3>\n" + kPageFooter;
}

inline std::string errorPageText(const std::string& escapedMessage) {
  return kPageHeader + errorBlock(escapedMessage);
}

inline std::string accessDeniedText(const std::string& escapedMessage, bool withMessage = true) {
  std::string page =
      "Status: 401 Error\n"
      "WWW-Authenticate: Basic realm=\" 'Vantry' \"\n"
      "Server: Quillon_2\n"
      "Content-Type: text/html\n\n"
      "<BODY BGCOLOR=#FFFFFF TEXT=#0606A0 LINK=#0000FF VLINK=#0000FF>\n"
      "<P><BR><CENTER><IMG SRC=/Quarvex/graphics/banner.gif><P><BR>\n"
      "<H1><I>Access Denied</I></H1></CENTER><P><BR><BR><BR>\n";
  // Without a message the whole line is left out, not written with an empty heading.
  if (withMessage) page += "<CENTER><H3>" + escapedMessage + "</H3></CENTER><P><BR><BR><BR>\n";
  return page + kPageFooter;
}

// Both values are inserted as they stand.
inline std::string contextTable(const std::string& user, const std::string& ns) {
  return "<CENTER><TABLE BORDER><TR>\n"
         "<TH ALIGN=left>Current Username </TH>\n"
         "<TD>" +
         user +
         "</TD>\n"
         "</TR><TR><TH ALIGN=left>Current Namespace</TH>\n"
         "<TD>" +
         ns +
         "</TD>\n"
         "</TR></TABLE></CENTER><P><BR>\n";
}

// A page title as the pages write it.
inline std::string title(const std::string& text) {
  return "<CENTER><H1><I>" + text + "</H1></I>\n";
}

inline const std::string kMainMenuLink = "<A HREF=/cgi-bin/vantry>Return to Main Menu</A>\n";

// How often `needle` occurs in `haystack`.
inline int occurrences(const std::string& haystack, const std::string& needle) {
  // Matches do not overlap: "aa" occurs twice in "aaaa". The needle must hold at least one
  // character, since the search moves on by its length.
  int count = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace vantry::testing
