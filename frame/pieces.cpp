/*
 * Writes the HTML fragments that list pages and action pages share, straight to the request's
 * output in the order called. Some functions leave elements open, or close ones they did not open:
 * a title leaves CENTER open, and the end of a list page closes a SELECT, a FORM and a CENTER that
 * the caller must have begun, so the order of calls shapes the page.
 */
#include "frame/pieces.h"

#include <string>
#include <unordered_set>

#include "client/names.h"
#include "web/form.h"
#include "web/framing.h"

namespace vantry {
namespace {

bool isHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Tells whether a browser would send the name back unchanged as an option's text: "a b" passes,
// while a leading blank, two blanks in a row or a tab fails. An empty name passes.
bool optionTextKeeps(std::string_view name) {
  if (!name.empty() && (isHtmlSpace(name.front()) || isHtmlSpace(name.back()))) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!isHtmlSpace(name[i])) continue;
    // Reading name[i + 1] stays in range: the last character is known not to be a space, so a
    // space found here has a successor.
    if (name[i] != ' ' || isHtmlSpace(name[i + 1])) return false;
  }
  return true;
}

constexpr Fixed kSpacerCell = "<TD><PRE>   </PRE>\n";

void writeOptionStartingWith(Request& rq, Fixed opening, std::string_view name) {
  rq.out << opening;
  if (!optionTextKeeps(name)) rq.out << " VALUE=" << attr(name);
  rq.out << ">" << html(name) << "\n";
}

}  // namespace

void writeTitle(Request& rq, Fixed title) {
  rq.out << "<CENTER><H1><I>" << title << "</H1></I>\n";
}

void writeActionOpening(Request& rq, Fixed title) {
  writeTitle(rq, title);
  rq.out << "</CENTER><P><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n"
         << "<p>\n";
}

void writeNamespaceField(Request& rq) {
  rq.out << "<INPUT TYPE=HIDDEN NAME=NS VALUE=" << attr(rq.currentNamespace) << ">\n";
}

void writeMainMenuLink(Request& rq) {
  rq.out << "<A HREF=/cgi-bin/vantry>Return to Main Menu"
         << "</A>\n";
}

void writeOption(Request& rq, std::string_view name) {
  writeOptionStartingWith(rq, "<OPTION", name);
}

void writeMarkedOption(Request& rq, std::string_view name) {
  writeOptionStartingWith(rq, "<OPTION selected", name);
}

void writeChoiceTable(Request& rq, std::span<const Choice> choices) {
  rq.out << "<TABLE>\n";
  bool first = true;
  for (const Choice& choice : choices) {
    if (!first) rq.out << kSpacerCell;
    first = false;
    rq.out << "<TD><IMG SRC=/Quarvex/graphics/" << choice.icon << ".gif>\n";
  }
  rq.out << "<TR>\n";
  first = true;
  // Same order and same spacers as the picture row, so that each button lands under its picture:
  // three choices give five cells in both rows.
  for (const Choice& choice : choices) {
    if (!first) rq.out << kSpacerCell;
    first = false;
    rq.out << "<TD ALIGN=CENTER>\n"
           << "<INPUT TYPE=RADIO NAME=ACTION VALUE=" << choice.action << ">\n";
  }
  rq.out << "<TR></TABLE><P>\n";
}

void endListPage(Request& rq, std::span<const Choice> choices) {
  rq.out << "</SELECT>\n<p>";
  writeChoiceTable(rq, choices);
  rq.out << "<INPUT TYPE=SUBMIT VALUE=Execute></FORM>\n"
         << "<BR>";
  writeMainMenuLink(rq);
  rq.out << "</CENTER><p>\n";
  printFooter(rq);
}

void endWithMainMenuLink(Request& rq) {
  writeMainMenuLink(rq);
  printFooter(rq);
}

void refuseOuterBlanks(Request& rq, std::string_view name, std::string_view what) {
  if (hasOuterBlank(name)) {
    fail(rq, "The " + std::string(what) + " name cannot begin or end with a blank!");
  }
}

std::vector<std::string_view> chosenNames(std::string_view value) {
  std::vector<std::string_view> names;
  std::unordered_set<std::string_view> seen;
  for (std::string_view name : splitValues(value)) {
    // insert tells whether the name is new, so the first of equal names keeps its place: B, empty,
    // A, B gives B, A. The views point into the caller's text, which must outlive the result.
    if (!name.empty() && seen.insert(name).second) names.push_back(name);
  }
  return names;
}

void printContextTable(ManagementRequest& rq) {
  rq.out << "<CENTER><TABLE BORDER><TR>\n"
         << "<TH ALIGN=left>Current Username </TH>\n"
         << "<TD>" << html(rq.currentUser) << "</TD>\n"
         << "</TR><TR>"
         << "<TH ALIGN=left>Current Namespace</TH>\n"
         << "<TD>" << html(rq.currentNamespace) << "</TD>\n"
         << "</TR></TABLE></CENTER><P><BR>\n";
}

}  // namespace vantry
