// What the group and member tests share: form bodies as a browser sends
// them, the page pieces both modules write, and the rows they work on.
#pragma once

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "client/query_text.h"
#include "tests/cgi_harness.h"
#include "tests/form_body.h"
#include "tests/page_texts.h"

namespace vantry::testing {

// The table of pictures over radio buttons under a list page's box.
inline std::string choiceTable(const std::vector<std::string>& actions) {
  const std::string spacer = "<TD><PRE>   </PRE>\n";
  std::string pictures, buttons;
  for (const std::string& action : actions) {
    // An empty string marks the first action. Both rows get the spacer together, which keeps each
    // radio button under its picture.
    if (!pictures.empty()) {
      pictures += spacer;
      buttons += spacer;
    }
    std::string icon;
    // The icon's file name is the action in lower case, so ADD shows add.gif. The cast to unsigned
    // char is needed because tolower is undefined for negative values other than EOF.
    for (char c : action) icon += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pictures += "<TD><IMG SRC=/Quarvex/graphics/" + icon + ".gif>\n";
    buttons += "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=" + action + ">\n";
  }
  return "<TABLE>\n" + pictures + "<TR>\n" + buttons + "<TR></TABLE><P>\n";
}

// The opening that every group and member action writes.
inline std::string actionOpening(const std::string& heading) {
  return kPageHeader + title(heading) + "</CENTER><P><BR>\n<FONT SIZE=+1><CENTER>\n<p>\n";
}

inline std::string actionSuccess(const std::string& heading, const std::string& message) {
  return actionOpening(heading) + message + kMainMenuLink + kPageFooter;
}

inline std::string actionError(const std::string& heading, const std::string& message) {
  // Nothing is appended after the error block, neither the menu link nor the footer that a success
  // adds.
  return actionOpening(heading) + errorBlock(message);
}

// Names go in as given, so the caller passes them already escaped for HTML. An option that needs a
// VALUE attribute, like a name with two blanks in a row, has to be written out by the test itself.
inline std::string options(const std::vector<std::string>& shownNames) {
  std::string text;
  for (const std::string& name : shownNames) text += "<OPTION>" + name + "\n";
  return text;
}

class GroupsFixture : public CgiTest {
 protected:
  // The values fill the placeholders in order, so each list below must follow the column order of
  // its own statement; that order differs between the tables.
  void insert(const std::string& format, QueryValues values) {
    sql(formatQueryText(format, values));
  }
  void grant(const std::string& ns, const std::string& who, int level) {
    insert("insert into perms (namespace,uname,level) values ('%s','%s',%d)", {ns, who, level});
  }
  void addGroup(const std::string& ns, const std::string& group, const std::string& descr) {
    insert("insert into groups (group,descr,namespace) values ('%s','%s','%s')",
           {group, descr, ns});
  }
  void addAdmin(const std::string& ns, const std::string& group, const std::string& uname) {
    insert("insert into group_admin (group,uname,namespace) values ('%s','%s','%s')",
           {group, uname, ns});
  }
  void addMember(const std::string& ns, const std::string& group, const std::string& uname) {
    insert("insert into group_members (namespace,group,uname) values ('%s','%s','%s')",
           {ns, group, uname});
  }
  void addAreaEntry(const std::string& ns, const std::string& area, int offset,
                    const std::string& group) {
    // The acl text is made from the offset, such as "acl 2" for offset 2, so a test can tell
    // entries of one area apart.
    insert("insert into area_acl (name,offset,group,acl,namespace) values ('%s',%d,'%s','%s','%s')",
           {area, offset, group, "acl " + std::to_string(offset), ns});
  }

  Env as(const std::string& user, const std::string& password = "pw") {
    return {{"HTTP_AUTHORIZATION", basicAuth(user, password)}};
  }

  // Every row that group and member management read or write, to show that
  // a refused action changed nothing.
  std::vector<StoredRow> snapshot() {
    std::vector<StoredRow> all;
    // Each query is ordered, so two snapshots compare equal whenever the rows are the same,
    // whatever order the database returns them in.
    for (const char* query :
         {"select namespace,group,descr from groups order by namespace,group",
          "select namespace,group,uname from group_admin order by namespace,group,uname",
          "select namespace,group,uname from group_members order by namespace,group,uname",
          "select namespace,name,offset,group,acl from area_acl order by namespace,name,offset"}) {
      for (StoredRow& row : rows(query)) all.push_back(std::move(row));
      // The marker row closes each table, so rows of one table cannot pass for rows of the next.
      all.push_back({"--"});
    }
    return all;
  }
};

}  // namespace vantry::testing
