// The pieces that module pages share.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "access/management_request.h"
#include "web/output.h"
#include "web/request.h"

namespace vantry {

// The value of form field `name`, nullopt when the request has none.
inline std::optional<std::string_view> field(const Request& rq, std::string_view name) {
  return rq.formVars.getFormVar(name);
}

// The table of the signed-in user and the current namespace.
void printContextTable(ManagementRequest& rq);

// "<CENTER><H1><I>" title "</H1></I>\n" (the end tags in this order).
void writeTitle(Request& rq, Fixed title);

// The opening of an action's page: its title, then
// "</CENTER><P><BR>\n<FONT SIZE=+1><CENTER>\n<p>\n".
void writeActionOpening(Request& rq, Fixed title);

// The hidden NS field, carrying the namespace itself: "<INPUT TYPE=HIDDEN
// NAME=NS VALUE=" value ">\n".
void writeNamespaceField(Request& rq);

// "<A HREF=/cgi-bin/vantry>Return to Main Menu</A>\n".
void writeMainMenuLink(Request& rq);

// One choice of a list page's selection box. A browser sends an option's
// text, blanks trimmed and runs of blanks collapsed, when the option has no
// VALUE; a name that would not come back unchanged gets a VALUE.
void writeOption(Request& rq, std::string_view name);
// The same choice marked as the one shown: "<OPTION selected>".
void writeMarkedOption(Request& rq, std::string_view name);

// One column of the choice table under a selection box: its picture
// (/Quarvex/graphics/<icon>.gif) and its radio button (ACTION=<action>).
struct Choice {
  Fixed icon;
  Fixed action;
};
// The table of pictures over radio buttons, spacer cells between columns.
void writeChoiceTable(Request& rq, std::span<const Choice> choices);

// The end of a list page after its options: the selection box closed, the
// choice table, the Execute button, the main-menu link and the footer.
void endListPage(Request& rq, std::span<const Choice> choices);

// The usual success ending of an action: the main-menu link and the footer.
void endWithMainMenuLink(Request& rq);

// Refuses a new name that begins or ends with a blank: neither a link nor a
// form gives such a name back unchanged. `what` names its kind ("user").
void refuseOuterBlanks(Request& rq, std::string_view name, std::string_view what);

// The names chosen in a multiple-choice box: the field's value split at the
// separator of repeated fields, empty pieces skipped, in the order sent, a
// name sent twice taken once.
std::vector<std::string_view> chosenNames(std::string_view value);

}  // namespace vantry
