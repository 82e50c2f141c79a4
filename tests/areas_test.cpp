// Area management through the CGI: the pages, the actions and what they leave
// in the database.
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "client/query_text.h"
#include "tests/cgi_harness.h"
#include "tests/form_body.h"
#include "tests/page_texts.h"

namespace vantry::testing {
namespace {

// --- What a browser makes of a form ----------------------------------------------

std::string decodeEntities(const std::string& text) {
  // Decoding is a single pass, so a replaced entity is not looked at again: "&amp;lt;" gives the
  // text "&lt;" and not "<". Other entities stay as written.
  static const std::pair<std::string, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  std::string decoded;
  // The loop header has no increment. Each round moves on by the whole entity or, when none
  // matches at this place, by one character, so it ends on any input.
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.compare(i, entity.size(), entity) == 0) {
        decoded += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) decoded += text[i++];
  }
  return decoded;
}

// An option's text as a browser sends it: blanks trimmed and collapsed.
std::string optionText(const std::string& text) {
  std::string collapsed;
  for (char c : decodeEntities(text)) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A blank is written only after a character that is not one. This drops leading blanks and
      // turns a run such as two spaces or a newline and a space into one space.
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
    } else {
      collapsed += c;
    }
  }
  // After collapsing, at most one blank can be left at the end, so a single pop is enough:
  // "staff\n" becomes "staff " and then "staff".
  if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  return collapsed;
}

// One piece of markup with the text that follows it. A closing tag is a Tag of its own whose name
// keeps the slash, as in "/SELECT", and the text stays undecoded until optionText handles it.
struct Tag {
  std::string name;                                        // upper case
  std::vector<std::pair<std::string, std::string>> attrs;  // names upper case, values decoded
  std::string text;                                        // up to the next tag

  // Returns null for an absent attribute, which callers tell apart from one with an empty value.
  // The name must be passed in upper case. The pointer leads into this Tag and is good only as
  // long as the Tag and its attributes stay unchanged.
  const std::string* attr(const std::string& attrName) const {
    for (const auto& [n, v] : attrs) {
      if (n == attrName) return &v;
    }
    return nullptr;
  }
};

// The cast to unsigned char matters: toupper is undefined for the negative values that a char
// above 127 can have.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The tags of a page as the pages write them: attribute values bare or in
// double quotes, no ">" inside a value.
std::vector<Tag> tagsOf(const std::string& page) {
  std::vector<Tag> tags;
  // The search for the next "<" is done at the end of the body, where the same position also marks
  // the end of this tag's text.
  for (std::size_t open = page.find('<'); open != std::string::npos;) {
    std::size_t close = page.find('>', open);
    std::string inside = page.substr(open + 1, close - open - 1);
    Tag tag;
    std::size_t i = 0;
    // Reads from i up to a blank or "=" and leaves i there. It serves the tag name and the
    // attribute names alike: on "INPUT SIZE=20" the first call yields "INPUT" and the second,
    // after the blank is skipped, "SIZE".
    auto word = [&] {
      std::size_t start = i;
      while (i < inside.size() && inside[i] != ' ' && inside[i] != '=') ++i;
      return inside.substr(start, i - start);
    };
    // Names are folded to one case because the pages mix them: the index box marks its choice with
    // SELECTED, the group box with selected.
    tag.name = upper(word());
    while (i < inside.size()) {
      if (inside[i] == ' ') {
        ++i;
        continue;
      }
      std::string attrName = upper(word());
      std::string value;
      if (i < inside.size() && inside[i] == '=') {
        ++i;
        // For a value that is missing after "=", i equals the size of the string. Reading there is
        // allowed and gives a null character, so the branch for bare values runs and yields an
        // empty value.
        if (inside[i] == '"') {
          std::size_t end = inside.find('"', i + 1);
          value = inside.substr(i + 1, end - i - 1);
          // Steps over the closing quote. Blanks and "=" within the quotes have been taken as part
          // of the value, which a bare value could not hold.
          i = end + 1;
        } else {
          std::size_t end = inside.find(' ', i);
          if (end == std::string::npos) end = inside.size();
          value = inside.substr(i, end - i);
          i = end;
        }
      }
      // An attribute without "=", such as SELECTED, is stored with an empty value, so attr()
      // returns a pointer for it and its presence can be tested.
      tag.attrs.emplace_back(attrName, decodeEntities(value));
    }
    // The next tag is found before the text is cut, since the text ends there. After the last tag
    // it runs to the end of the page.
    open = page.find('<', close);
    tag.text = page.substr(close + 1, (open == std::string::npos ? page.size() : open) - close - 1);
    tags.push_back(std::move(tag));
  }
  return tags;
}

// The fields a browser sends when the form of `page` is submitted as shown:
// every named INPUT with its VALUE, every SELECT with its marked choice, or
// its first when none is marked.
Fields submitAsShown(const std::string& page) {
  Fields fields;
  std::vector<Tag> tags = tagsOf(page);
  // The index is also moved inside the SELECT branch, which consumes the options and stops on
  // "/SELECT". The increment here then passes that closing tag.
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const Tag& tag = tags[i];
    const std::string* name = tag.attr("NAME");
    // A control without a name sends nothing. This is what keeps the Execute button out of the
    // fields.
    if (!name) continue;
    if (tag.name == "INPUT") {
      const std::string* value = tag.attr("VALUE");
      // A text box written without VALUE is still sent, as an empty string. Inactive editor rows
      // therefore submit an empty ACL.
      fields.emplace_back(*name, value ? *value : "");
    } else if (tag.name == "SELECT") {
      const Tag* chosen = nullptr;
      for (++i; i < tags.size() && tags[i].name == "OPTION"; ++i) {
        // The first option is held provisionally and gives way to a marked one, at which the
        // search stops. In a group box that lists "** Public **", ops and a marked staff, the
        // result moves from the first to staff; with no mark it stays "** Public **".
        if (!chosen || tags[i].attr("SELECTED")) chosen = &tags[i];
        if (tags[i].attr("SELECTED")) break;
      }
      while (i < tags.size() && tags[i].name != "/SELECT") ++i;
      // A list without options has nothing to choose, so its field is left out rather than sent
      // empty.
      if (!chosen) continue;
      const std::string* value = chosen->attr("VALUE");
      // VALUE wins over the visible text because the text loses blanks on the way. An option
      // reading "two  blanks" would come back with one blank in the middle, so the pages give such
      // names a VALUE.
      fields.emplace_back(*name, value ? *value : optionText(chosen->text));
    }
  }
  return fields;
}

// Works on a copy. A field that exists is changed in place, in every occurrence, and keeps its
// position; one that does not is appended. One complete form can thus serve as the base of many
// cases.
Fields with(Fields fields, const Fields& changes) {
  for (const auto& [name, value] : changes) {
    bool found = false;
    for (auto& [n, v] : fields) {
      if (n == name) {
        v = value;
        found = true;
      }
    }
    if (!found) fields.emplace_back(name, value);
  }
  return fields;
}

// Removes the field altogether, which is a different input from setting it to "": the deletion
// test accepts an empty AREA but expects an error for a missing one.
Fields without(Fields fields, const std::string& name) {
  std::erase_if(fields, [&](const auto& f) { return f.first == name; });
  return fields;
}

// --- Expected pages ----------------------------------------------------------------

const std::string kEntryHeading = "<TH>Index<TH>Access Group<TH>Access Control<TR>\n";

// The argument is the value as the page writes it, escaped and with its own quotes where it needs
// them. The test for "my ns&co" passes "my ns&amp;co" with the quotes included.
std::string nsField(const std::string& shown) {
  return "<INPUT TYPE=HIDDEN NAME=NS VALUE=" + shown + ">\n";
}

// Both arguments go in as they are. The caller supplies the options already escaped and in the
// order the page should show them, so the escaping and the sorting are checked against literals.
std::string listPage(const std::string& ns, const std::string& options) {
  const std::string spacer = "<TD><PRE>   </PRE>\n";
  return kPageHeader + title("Area Management") +
         "</CENTER><P><BR>\n<FONT SIZE=+1><CENTER>\n<p>\n"
         "<FORM METHOD=POST ACTION=/cgi-bin/vantry/AM>" +
         nsField(ns) + "<SELECT SIZE=8 NAME=AREA>\n" + options +
         "</SELECT>\n<p><TABLE>\n"
         "<TD><IMG SRC=/Quarvex/graphics/add.gif>\n" +
         spacer + "<TD><IMG SRC=/Quarvex/graphics/delete.gif>\n" + spacer +
         "<TD><IMG SRC=/Quarvex/graphics/edit.gif>\n" + spacer +
         "<TD><IMG SRC=/Quarvex/graphics/view.gif>\n<TR>\n"
         "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=ADD>\n" +
         spacer + "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=DELETE>\n" + spacer +
         "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=EDIT>\n" + spacer +
         "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=VIEW>\n"
         "<TR></TABLE><P>\n"
         "<INPUT TYPE=SUBMIT VALUE=Execute></FORM>\n<BR>" +
         kMainMenuLink + "</CENTER><p>\n" + kPageFooter;
}

// Kept apart from viewPage because the view page writes this much before it examines the area: its
// refusals are expected to start with the same text.
const std::string kViewOpening =
    kPageHeader + title("View Area") + "</CENTER><P><BR><BR><BR>\n<FONT SIZE=+1><CENTER>\n";

// The name and the URL must be given escaped, and the entries as finished table rows. An area
// without entries still shows the table with its heading, so an empty string is valid.
std::string viewPage(const std::string& name, const std::string& url, const std::string& entries) {
  return kViewOpening + "<TABLE>\n<TH ALIGN=LEFT>Area Name<TD>" + name +
         "<TR>\n<TH ALIGN=LEFT>Area URL<TD>" + url + "<TR>\n</TABLE><P>\n<TABLE BORDER>\n" +
         kEntryHeading + entries + "</TABLE>" + kPageFooter;
}

// The add form marks neither choice and relies on the first option, Inactive, being the default.
// The edit form marks one of the two in each row.
enum class RowShown { OnAddForm, Inactive, Active };

// One row of the entry editor; `acl` is the text box's VALUE as written.
std::string editorRow(int n, RowShown shown, const std::string& groupOptions,
                      const std::string& acl = "") {
  // The row number names the three controls and is also the only choice besides Inactive. Row 2
  // has INDEX_2, GROUP_2 and ACL_2, and INDEX_2 offers "Inactive" and "2", so a row sent from the
  // form can only carry its own number.
  std::string i = std::to_string(n);
  std::string row = "<TD><SELECT SIZE=1 NAME=INDEX_" + i + ">\n";
  switch (shown) {
    case RowShown::OnAddForm:
      row += "<OPTION>Inactive\n<OPTION>" + i + "\n";
      break;
    case RowShown::Inactive:
      row += "<OPTION SELECTED>Inactive\n<OPTION>" + i + "\n";
      break;
    case RowShown::Active:
      row += "<OPTION>Inactive\n<OPTION SELECTED>" + i + "\n";
      break;
  }
  row += "</SELECT>\n<TD><SELECT SIZE=1 NAME=GROUP_" + i + ">\n<OPTION>** Public **\n" +
         groupOptions + "</SELECT>\n<TD><INPUT SIZE=20 NAME=ACL_" + i;
  // An active row has a VALUE even when its ACL is empty, written as VALUE="". For the other kinds
  // the attribute is absent and the acl argument is ignored.
  if (shown == RowShown::Active) row += " VALUE=\"" + acl + "\"";
  return row + ">\n<TR>\n";
}

std::string addForm(const std::string& ns, const std::string& groupOptions) {
  std::string page = kPageHeader + "<FORM METHOD=POST ACTION=/cgi-bin/vantry/AM/AA>" + nsField(ns) +
                     title("Add Area") +
                     "</CENTER><P><BR>\n<FONT SIZE=+1><CENTER><TABLE>\n"
                     "<TH ALIGN=left>Area Name<TD>\n<INPUT SIZE=20 NAME=NAME>\n<TR>"
                     "<TH ALIGN=left>Area URL<TD>\n<INPUT SIZE=20 NAME=URL>\n<TR>"
                     "</TABLE>\n<BR><TABLE BORDER>\n" +
                     kEntryHeading;
  // Rows 1 to 5 are what the editor can show. Entries with any other offset exist in the database
  // but have no row here or on the edit form.
  for (int n = 1; n <= 5; ++n) page += editorRow(n, RowShown::OnAddForm, groupOptions);
  return page + "</TABLE>\n<p><INPUT TYPE=SUBMIT VALUE=Execute>" + kPageFooter;
}

// The name appears twice: in the NAME box, which the user may change, and in the hidden OLD_NAME,
// which still tells the action which area is meant after a rename. The namespace is fixed, so this
// fits only edits in alpha.
std::string editForm(const std::string& name, const std::string& url, const std::string& rows) {
  return kPageHeader + "<FORM METHOD=POST ACTION=/cgi-bin/vantry/AM/EA>" + nsField("alpha") +
         title("Edit Area") +
         "<FONT SIZE=+1><CENTER><TABLE>\n"
         "<TH ALIGN=left>Area Name<TD>\n<INPUT SIZE=20 NAME=NAME VALUE=\"" +
         name +
         "\">\n<TR>"
         "<TH ALIGN=left>Area URL<TD>\n<INPUT SIZE=20 NAME=URL VALUE=\"" +
         url + "\">\n<TR></TABLE>\n<BR><TABLE BORDER>\n" + kEntryHeading + rows +
         "</TABLE>\n<INPUT TYPE=HIDDEN NAME=OLD_NAME VALUE=\"" + name +
         "\"><p><INPUT TYPE=SUBMIT VALUE=Execute></FORM><p>\n" + kPageFooter;
}

// The action pages write this before the outcome is known, so it stands ahead of the success text
// and of the error block alike.
std::string actionOpening(const std::string& heading) {
  return kPageHeader + title(heading) + "</CENTER><P><BR>\n<FONT SIZE=+1><CENTER>\n<p>\n";
}

std::string actionSuccess(const std::string& heading, const std::string& text) {
  return actionOpening(heading) + text + kMainMenuLink + kPageFooter;
}

const std::string kAdded = "New area added<p><br><br><br>\n";
const std::string kDeleted = "Area Delete<p><br><br>\n";
const std::string kEdited = "Area edited<p><br><br><br>\n";
// One message covers four cases, the name or the URL being absent or empty, and it is the same for
// adding and for editing.
const std::string kNameAndUrl = "You must specify a name and a URL!";

// --- Fixture ---------------------------------------------------------------------

// Odd texts: an apostrophe, markup, an ampersand, a double quote and a
// backslash, each of which some layer must escape.
const std::string kOdd = "it's <b>&\"q\"\\";
// The apostrophe and the backslash stay as they are, since only the four characters with an entity
// change in a page. Those two matter in the query text instead.
const std::string kOddShown = "it's &lt;b&gt;&amp;&quot;q&quot;\\";

// The helpers write rows straight into the tables and read them back the same way. A test of one
// action therefore does not rest on another action having worked.
class AreasTest : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    // Area management is all that admin may do in alpha.
    grant("alpha", kAdmin, 0x02);
  }

  // The level is a set of bits, of which 0x02 is the one that area management asks for.
  void grant(const std::string& ns, const std::string& who, int level) {
    sql(formatQueryText("insert into perms (namespace,uname,level) values ('%s','%s',%d)",
                        {ns, who, level}));
  }
  void addGroup(const std::string& ns, const std::string& group) {
    sql(formatQueryText("insert into groups (group,descr,namespace) values ('%s','','%s')",
                        {group, ns}));
  }
  void addArea(const std::string& ns, const std::string& name, const std::string& url) {
    sql(formatQueryText("insert into areas (name,url,namespace) values ('%s','%s','%s')",
                        {name, url, ns}));
  }
  // Neither the area nor the group is checked or created. Tests use this to store entries whose
  // group does not exist, a state that the add action refuses to produce.
  void addEntry(const std::string& ns, const std::string& area, long offset,
                const std::string& group, const std::string& acl) {
    sql(formatQueryText(
        "insert into area_acl (name,offset,group,acl,namespace) values ('%s',%d,'%s','%s','%s')",
        {area, offset, group, acl, ns}));
  }

  // Asks for a page through the bare /AM path. ACTION in the fields chooses which one, and without
  // it the list page comes back.
  CgiResponse page(const Fields& fields, const std::string& ns = "alpha") {
    Fields all = fields;
    all.emplace_back("NS", ns);
    return post("/AM", formBody(all));
  }
  // Runs an action, named by the second word of the path: AA adds, DA deletes and EA edits. NS is
  // appended here, so the fields must not hold one already; forms read from a page do, and are
  // posted directly.
  CgiResponse action(const std::string& code, const Fields& fields,
                     const std::string& ns = "alpha") {
    Fields all = fields;
    all.emplace_back("NS", ns);
    return post("/AM/" + code, formBody(all));
  }

  // The order is fixed in the query so that the result can be compared with a literal list,
  // whatever the order of insertion.
  std::vector<StoredRow> areasOf(const std::string& ns) {
    return rows(
        formatQueryText("select name,url from areas where namespace='%s' order by name", {ns}));
  }
  // Offsets come back as text, so expected rows are written like {"2", "staff", "read"}.
  std::vector<StoredRow> entriesOf(const std::string& ns, const std::string& area) {
    return rows(
        formatQueryText("select offset,group,acl from area_acl where namespace='%s' and name='%s' "
                        "order by offset,group",
                        {ns, area}));
  }
  // Every area and entry, to show that a refused action changed nothing.
  std::vector<StoredRow> snapshot() {
    std::vector<StoredRow> all =
        rows("select namespace,name,url from areas order by namespace,name");
    // A divider between the two tables. Without it the rows of areas and of entries would run into
    // each other in the expected lists.
    all.push_back({"--"});
    for (StoredRow& row : rows("select namespace,name,offset,group,acl from area_acl "
                               "order by namespace,name,offset,group,acl")) {
      all.push_back(std::move(row));
    }
    return all;
  }

  // The area "web" of alpha: entries 1 (group staff) and 3 (the public),
  // and, out of the editor's reach, entries 0 and 7.
  void addWebArea() {
    addGroup("alpha", "ops");
    addGroup("alpha", "staff");
    addArea("alpha", "web", "/web/");
    addEntry("alpha", "web", 1, "staff", "read");
    addEntry("alpha", "web", 3, "** Public **", "all");
    // These two go in last and in descending order, so the view page can show 0, 1, 3, 7 only by
    // sorting.
    addEntry("alpha", "web", 7, "ops", "seven");
    addEntry("alpha", "web", 0, "ops", "zero");
  }
};

// --- Pages -----------------------------------------------------------------------

TEST_F(AreasTest, ListPageShowsTheNamespacesAreasInByteOrder) {
  // In byte order a blank comes before capitals and capitals before small letters, which gives "
  // lead", "Z", "a'b", "b". Only names that would lose blanks when submitted as option text get a
  // VALUE; markup characters alone do not call for one.
  const struct {
    std::string ns, nsShown;
    std::vector<std::string> areas;
    std::string options;
  } cases[] = {
      {"alpha", "alpha", {}, ""},
      {"beta",
       "beta",
       {"b", "a'b", "Z", "x<y&\"z\"", " lead", "two  blanks"},
       "<OPTION VALUE=\" lead\"> lead\n<OPTION>Z\n<OPTION>a'b\n<OPTION>b\n"
       "<OPTION VALUE=\"two  blanks\">two  blanks\n<OPTION>x&lt;y&amp;&quot;z&quot;\n"},
      {"my ns&co", "\"my ns&amp;co\"", {"only"}, "<OPTION>only\n"},
  };
  // An area of a namespace that no case asks for. It must not turn up in any of the lists, least
  // of all in the empty one of alpha.
  addArea("other", "elsewhere", "/");
  for (const auto& c : cases) {
    // The fixture has already granted alpha, so only the other namespaces need it.
    if (c.ns != "alpha") grant(c.ns, kAdmin, 0x02);
    for (const std::string& area : c.areas) addArea(c.ns, area, "/");
    CgiResponse r = page({}, c.ns);
    // Status 1 is no sign of failure here. The list, view, add and edit pages end with it even
    // when shown as asked, while the delete confirmation and completed actions end with 0, so the
    // output has to be compared as well.
    EXPECT_EQ(r.status, 1) << c.ns;
    EXPECT_EQ(r.output, listPage(c.nsShown, c.options)) << c.ns;
  }
}

TEST_F(AreasTest, ViewPageListsEveryEntryInIndexOrder) {
  addWebArea();
  addArea("alpha", "bare", "http://example.com/?a=1&b=<2>");
  addArea("alpha", kOdd, kOdd);
  // The group of this entry is in no groups row: the view page shows the stored text without
  // asking whether the group exists.
  addEntry("alpha", kOdd, 2, kOdd, kOdd);
  // The offset is sorted as a number, so -4 comes before 2. The empty ACL must leave an empty cell
  // and not drop the row.
  addEntry("alpha", kOdd, -4, "** Public **", "");
  addArea("beta", "web", "/beta/");
  // Same area name, other namespace: this entry must stay out of the page for alpha's "web".
  addEntry("beta", "web", 2, "ops", "beta's");
  const struct {
    std::string area;
    std::string page;
  } cases[] = {
      {"web", viewPage("web", "/web/",
                       "<TD>0<TD>ops<TD>zero<TR>\n<TD>1<TD>staff<TD>read<TR>\n"
                       "<TD>3<TD>** Public **<TD>all<TR>\n<TD>7<TD>ops<TD>seven<TR>\n")},
      {"bare", viewPage("bare", "http://example.com/?a=1&amp;b=&lt;2&gt;", "")},
      {kOdd, viewPage(kOddShown, kOddShown,
                      "<TD>-4<TD>** Public **<TD><TR>\n<TD>2<TD>" + kOddShown + "<TD>" + kOddShown +
                          "<TR>\n")},
  };
  for (const auto& c : cases) {
    CgiResponse r = page({{"ACTION", "VIEW"}, {"AREA", c.area}});
    EXPECT_EQ(r.status, 1) << c.area;
    EXPECT_EQ(r.output, c.page) << c.area;
  }
}

TEST_F(AreasTest, AddFormOffersTheNamespacesGroups) {
  // A group of another namespace, which neither form may offer.
  addGroup("beta", "not here");
  const struct {
    std::vector<std::string> groups;
    std::string options;
  } cases[] = {
      {{}, ""},
      {{"staff", "a  b", "<x>&\"y\"", "Ops"},
       "<OPTION>&lt;x&gt;&amp;&quot;y&quot;\n<OPTION>Ops\n"
       "<OPTION VALUE=\"a  b\">a  b\n<OPTION>staff\n"},
  };
  // Groups pile up from case to case, so the case without groups has to come first.
  for (const auto& c : cases) {
    for (const std::string& group : c.groups) addGroup("alpha", group);
    CgiResponse r = page({{"ACTION", "ADD"}});
    EXPECT_EQ(r.status, 1) << c.options;
    EXPECT_EQ(r.output, addForm("alpha", c.options)) << c.options;
  }
}

// The confirmation does not look the area up.
TEST_F(AreasTest, DeleteConfirmationCarriesTheNameAsChosen) {
  // The first element is spelled out as a string because a braced list in a range loop needs
  // elements of one type.
  for (const std::string& area : {std::string("ghost"), kOdd}) {
    CgiResponse r = page({{"ACTION", "DELETE"}, {"AREA", area}});
    const std::string shown = area == kOdd ? kOddShown : area;
    EXPECT_EQ(r.status, 0) << area;
    EXPECT_EQ(r.output, kPageHeader + "<FORM METHOD=POST ACTION=/cgi-bin/vantry/AM/DA>" +
                            nsField("alpha") + title("Delete Area") +
                            "<FONT SIZE=+1><P><BR>\n"
                            "Are you sure you want to delete '" +
                            shown + "'?\n<INPUT TYPE=HIDDEN NAME=AREA VALUE=\"" + shown +
                            "\">\n<p><INPUT TYPE=SUBMIT VALUE=Yes>\n</FORM><p>\n" + kPageFooter)
        << area;
  }
}

TEST_F(AreasTest, EditFormFillsTheRowsOfTheEntries) {
  addWebArea();
  const std::string groups = "<OPTION>ops\n<OPTION>staff\n";
  CgiResponse r = page({{"ACTION", "EDIT"}, {"AREA", "web"}});
  EXPECT_EQ(r.status, 1);
  // Entries 0 and 7 have no row and are not mentioned. Row 3 is active but its group list carries
  // no mark, because "** Public **" is the first option and is chosen by default.
  EXPECT_EQ(r.output, editForm("web", "/web/",
                               editorRow(1, RowShown::Active,
                                         "<OPTION>ops\n<OPTION selected>staff\n", "read") +
                                   editorRow(2, RowShown::Inactive, groups) +
                                   editorRow(3, RowShown::Active, groups, "all") +
                                   editorRow(4, RowShown::Inactive, groups) +
                                   editorRow(5, RowShown::Inactive, groups)));
}

// Shown unmarked, the entry of a deleted group would read "** Public **" and
// be saved so: its own group is offered, marked, in its row alone.
TEST_F(AreasTest, EditFormOffersTheGroupOfAnEntryWhoseGroupIsGone) {
  addGroup("alpha", "ops");
  addArea("alpha", kOdd, kOdd);
  addEntry("alpha", kOdd, 2, "gone", "x");
  // Two blanks in the name of a missing group: its option needs a VALUE as well as the mark, or
  // the name would come back with one blank.
  addEntry("alpha", kOdd, 4, "a  <b>", kOdd);
  addEntry("alpha", kOdd, 5, "ops", "");
  const std::string groups = "<OPTION>ops\n";
  CgiResponse r = page({{"ACTION", "EDIT"}, {"AREA", kOdd}});
  EXPECT_EQ(r.status, 1);
  // The missing group is added behind the existing ones and only in the row that uses it. In row 5
  // the group exists, so its ordinary option is marked in place and none is added.
  EXPECT_EQ(
      r.output,
      editForm(kOddShown, kOddShown,
               editorRow(1, RowShown::Inactive, groups) +
                   editorRow(2, RowShown::Active, groups + "<OPTION selected>gone\n", "x") +
                   editorRow(3, RowShown::Inactive, groups) +
                   editorRow(4, RowShown::Active,
                             groups + "<OPTION selected VALUE=\"a  &lt;b&gt;\">a  &lt;b&gt;\n",
                             kOddShown) +
                   editorRow(5, RowShown::Active, "<OPTION selected>ops\n", "")));
}

TEST_F(AreasTest, PagesRefuseAMissingOrUnknownArea) {
  // It exists, but in beta. Asked for in alpha it counts as unknown.
  addArea("beta", "elsewhere", "/");
  const std::string viewOpening = kViewOpening;
  // View has written its heading by the time it finds the error, whereas delete and edit have
  // written the page header alone.
  const struct {
    Fields fields;
    std::string before;  // what the page wrote ahead of the error
    std::string message;
  } cases[] = {
      {{{"ACTION", "VIEW"}}, viewOpening, "Missing area name"},
      {{{"ACTION", "DELETE"}}, kPageHeader, "Missing area name"},
      {{{"ACTION", "EDIT"}}, kPageHeader, "Missing area name"},
      {{{"ACTION", "VIEW"}, {"AREA", "elsewhere"}}, viewOpening, "Unknown area!"},
      {{{"ACTION", "EDIT"}, {"AREA", "elsewhere"}}, kPageHeader, "Unknown area!"},
  };
  for (const auto& c : cases) {
    CgiResponse r = page(c.fields);
    EXPECT_EQ(r.status, 1) << formBody(c.fields);
    EXPECT_EQ(r.output, c.before + errorBlock(c.message)) << formBody(c.fields);
  }
}

TEST_F(AreasTest, UnknownActionsAndPageChoices) {
  // An ACTION of no page: the header alone.
  for (const char* action : {"view", "LIST", ""}) {
    // The match is exact, so "view" is not VIEW. An ACTION that is sent empty also differs from
    // one that is not sent: the first gives the bare header, the second the list page.
    CgiResponse r = page({{"ACTION", action}, {"AREA", "x"}});
    EXPECT_EQ(r.status, 0) << action;
    EXPECT_EQ(r.output, kPageHeader) << action;
  }
  // A second word that names no action: the page that ACTION chooses.
  for (const char* path : {"/AM/XX", "/AM/aa", "/AM/AAA"}) {
    // Codes are compared whole and with their case, so neither "aa" nor "AAA" runs the add action.
    // The body has no ACTION, which is why the list page is what appears.
    CgiResponse r = post(path, "NS=alpha");
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.output, listPage("alpha", "")) << path;
  }
}

TEST_F(AreasTest, NeedsAreaManagementInTheNamespace) {
  // 0x3d is 111101 in binary: of the six lowest bits just 0x02 is missing. In alpha the manager
  // thus holds every right of that range but the one needed, and in beta that one alone.
  addManager("mgr", "pw", {{"alpha", 0x3d}, {"beta", 0x02}});
  Env asMgr = {{"HTTP_AUTHORIZATION", basicAuth("mgr", "pw")}};
  CgiResponse r = post("/AM", "NS=alpha", asMgr);
  EXPECT_EQ(r.output, accessDeniedText("Bad Access Level"));
  // The action path must be guarded as well as the page. The request is complete, so the level
  // alone stands between it and a stored area.
  r = post("/AM/AA", formBody({{"NS", "alpha"}, {"NAME", "n"}, {"URL", "/"}}), asMgr);
  EXPECT_EQ(r.output, accessDeniedText("Bad Access Level"));
  EXPECT_TRUE(areasOf("alpha").empty());

  // The same login succeeds where the bit is set, which shows that the refusals above came from
  // the level in alpha and not from the credentials.
  r = post("/AM", "NS=beta", asMgr);
  EXPECT_EQ(r.output, listPage("beta", ""));
}

// --- AA --------------------------------------------------------------------------

TEST_F(AreasTest, AddStoresTheRowsGivenTheirNumber) {
  addGroup("alpha", "staff");
  // Rows 1, 3 and 5 are Inactive and leave nothing, though two of them have a group and an ACL
  // filled in. Rows 2 and 4 are stored under their numbers, the latter with an empty ACL.
  CgiResponse r = action("AA", {{"NAME", "web"},
                                {"URL", "/web/"},
                                {"INDEX_1", "Inactive"},
                                {"GROUP_1", "staff"},
                                {"ACL_1", "ignored"},
                                {"INDEX_2", "2"},
                                {"GROUP_2", "staff"},
                                {"ACL_2", "read"},
                                {"INDEX_3", "Inactive"},
                                {"GROUP_3", "** Public **"},
                                {"ACL_3", ""},
                                {"INDEX_4", "4"},
                                {"GROUP_4", "** Public **"},
                                {"ACL_4", ""},
                                {"INDEX_5", "Inactive"},
                                {"GROUP_5", "staff"},
                                {"ACL_5", "x"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Add Area", kAdded));
  EXPECT_EQ(areasOf("alpha"), (std::vector<StoredRow>{{"web", "/web/"}}));
  EXPECT_EQ(entriesOf("alpha", "web"),
            (std::vector<StoredRow>{{"2", "staff", "read"}, {"4", "** Public **", ""}}));

  // No row fields at all: an area may be made without any entry.
  r = action("AA", {{"NAME", "bare"}, {"URL", "/bare/"}});
  EXPECT_EQ(r.output, actionSuccess("Add Area", kAdded));
  EXPECT_EQ(areasOf("alpha"), (std::vector<StoredRow>{{"bare", "/bare/"}, {"web", "/web/"}}));
  EXPECT_TRUE(entriesOf("alpha", "bare").empty());
}

// The index box's value is read as a number; a row whose group is missing
// makes no entry, least of all one for the public.
TEST_F(AreasTest, AddReadsEachIndexAsANumber) {
  addGroup("alpha", "g");
  // Leading blanks and a sign are accepted and reading stops at the first character that is no
  // digit, so " \t+3rd" gives 3. No digits, or zero, means no entry, while -2 and 7 are stored
  // although the form offers neither. A missing ACL is stored as empty.
  const struct {
    Fields row1;
    std::vector<StoredRow> entries;
  } cases[] = {
      {{{"INDEX_1", "7"}, {"GROUP_1", "g"}, {"ACL_1", "a"}}, {{"7", "g", "a"}}},
      {{{"INDEX_1", " \t+3rd"}, {"GROUP_1", "g"}, {"ACL_1", "a"}}, {{"3", "g", "a"}}},
      {{{"INDEX_1", "-2"}, {"GROUP_1", "g"}, {"ACL_1", "a"}}, {{"-2", "g", "a"}}},
      {{{"INDEX_1", "1"}, {"GROUP_1", "g"}}, {{"1", "g", ""}}},
      {{{"INDEX_1", "x"}, {"GROUP_1", "g"}, {"ACL_1", "a"}}, {}},
      {{{"INDEX_1", "-"}, {"GROUP_1", "g"}, {"ACL_1", "a"}}, {}},
      {{{"INDEX_1", "0"}, {"GROUP_1", "g"}, {"ACL_1", "a"}}, {}},
      {{{"INDEX_1", ""}, {"GROUP_1", "g"}, {"ACL_1", "a"}}, {}},
      {{{"GROUP_1", "g"}, {"ACL_1", "a"}}, {}},
      {{{"INDEX_1", "1"}, {"ACL_1", "a"}}, {}},
  };
  // Every case gets an area of its own, area1, area2 and so on, so that none is refused as
  // existing and the entries of one cannot be taken for those of another.
  int made = 0;
  for (const auto& c : cases) {
    const std::string name = "area" + std::to_string(++made);
    Fields fields = c.row1;
    fields.emplace_back("NAME", name);
    fields.emplace_back("URL", "/");
    CgiResponse r = action("AA", fields);
    EXPECT_EQ(r.output, actionSuccess("Add Area", kAdded)) << formBody(c.row1);
    EXPECT_EQ(entriesOf("alpha", name), c.entries) << formBody(c.row1);
  }
}

TEST_F(AreasTest, AddRefusals) {
  addGroup("alpha", "g");
  // Both namespaces have a "g", so that the final add to beta, which uses the same fields, finds
  // its group.
  addGroup("beta", "g");
  addGroup("beta", "beta-only");
  addArea("alpha", "taken", "/taken/");
  addEntry("alpha", "taken", 1, "staff", "old");
  // Valid as it stands, so each case below fails for the one thing it changes.
  const Fields complete = {
      {"NAME", "new"}, {"URL", "/new/"}, {"INDEX_1", "1"}, {"GROUP_1", "g"}, {"ACL_1", "a"}};
  const struct {
    Fields fields;
    std::string message;
  } cases[] = {
      {without(complete, "NAME"), kNameAndUrl},
      {without(complete, "URL"), kNameAndUrl},
      {with(complete, {{"NAME", ""}}), kNameAndUrl},
      {with(complete, {{"URL", ""}}), kNameAndUrl},
      {with(complete, {{"NAME", "taken"}}), "Area already exists!"},
      {with(complete, {{"NAME", " new"}}), "The area name cannot begin or end with a blank!"},
      {with(complete, {{"INDEX_2", "99999999999999999999"}, {"GROUP_2", "g"}}),
       "Index out of range!"},
      // The group of an entry must exist: a group made later under that name
      // must not inherit the entry. A group of another namespace is none.
      {with(complete, {{"GROUP_1", "later"}}), "Unknown group 'later'!"},
      {with(complete, {{"INDEX_3", "3"}, {"GROUP_3", "beta-only"}}), "Unknown group 'beta-only'!"},
      // A statement that cannot be sent leaves no area behind.
      {with(complete, {{"INDEX_5", "5"}, {"GROUP_5", "g"}, {"ACL_5", std::string(2100, 'a')}}),
       "Query text too long: a value is longer than the database accepts"},
  };
  // Taken once and compared after all the cases: a trace left by any of the refused adds would
  // show.
  std::vector<StoredRow> before = snapshot();
  for (const auto& c : cases) {
    CgiResponse r = action("AA", c.fields);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.output, actionOpening("Add Area") + errorBlock(c.message)) << c.message;
  }
  EXPECT_EQ(snapshot(), before);

  // The same name in another namespace is free.
  grant("beta", kAdmin, 0x02);
  // The area of this name in alpha makes no conflict, and its row and its old entry must stay
  // untouched by the add to beta.
  CgiResponse r = action("AA", with(complete, {{"NAME", "taken"}}), "beta");
  EXPECT_EQ(r.output, actionSuccess("Add Area", kAdded));
  EXPECT_EQ(areasOf("beta"), (std::vector<StoredRow>{{"taken", "/new/"}}));
  EXPECT_EQ(entriesOf("alpha", "taken"), (std::vector<StoredRow>{{"1", "staff", "old"}}));
}

// --- DA --------------------------------------------------------------------------

TEST_F(AreasTest, DeleteRemovesTheAreaWithItsEntriesOnly) {
  addWebArea();
  addArea("alpha", "keep", "/keep/");
  // The remaining areas share the group "ops" or the name "web" with the deleted one. A delete
  // that looked at the name without the namespace would take beta's area too.
  addEntry("alpha", "keep", 1, "ops", "k");
  addArea("beta", "web", "/beta/");
  addEntry("beta", "web", 1, "ops", "b");

  CgiResponse r = action("DA", {{"AREA", "web"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Delete Area", kDeleted));
  // All four entries of alpha's "web" are gone, 0 and 7 among them, which the editor cannot show.
  EXPECT_EQ(snapshot(), (std::vector<StoredRow>{{"alpha", "keep", "/keep/"},
                                                {"beta", "web", "/beta/"},
                                                {"--"},
                                                {"alpha", "keep", "1", "ops", "k"},
                                                {"beta", "web", "1", "ops", "b"}}));

  // Nothing to delete is no error; a missing name is.
  std::vector<StoredRow> before = snapshot();
  // An empty AREA counts as given and simply matches nothing. Only the absent field, tried next,
  // is an error.
  for (const char* area : {"nothing", ""}) {
    r = action("DA", {{"AREA", area}});
    EXPECT_EQ(r.status, 0) << area;
    EXPECT_EQ(r.output, actionSuccess("Delete Area", kDeleted)) << area;
  }
  r = action("DA", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, actionOpening("Delete Area") + errorBlock("Area name Missing!"));
  EXPECT_EQ(snapshot(), before);
}

// --- EA --------------------------------------------------------------------------

// The edit form, submitted as a browser would after the changes given.
Fields editedForm(const CgiResponse& editPage, const Fields& changes = {}) {
  // The page must be an edit form that was really shown, since the fields are read from its
  // markup. NS and OLD_NAME come along from the hidden inputs.
  return with(submitAsShown(editPage.body()), changes);
}

TEST_F(AreasTest, EditSubmittedUnchangedKeepsEverything) {
  addWebArea();
  addArea("alpha", kOdd, kOdd);
  addEntry("alpha", kOdd, 1, kOdd, kOdd);
  // The group of this entry is not among the groups. It survives only because the form offers it,
  // marked, in its own row.
  addEntry("alpha", kOdd, 2, "gone", "left behind");
  addEntry("alpha", kOdd, 3, "** Public **", "");
  // Another missing group, with blanks at both ends and doubled within. It checks that the VALUE
  // of the option is what comes back, and not the trimmed text.
  addEntry("alpha", kOdd, 4, " two  blanks ", "<&>");
  // Beyond the five rows, so the submitted form says nothing about it. The edit must leave it
  // alone.
  addEntry("alpha", kOdd, 9, "gone", "nine");
  std::vector<StoredRow> before = snapshot();
  for (const std::string& area : {std::string("web"), kOdd}) {
    CgiResponse shown = page({{"ACTION", "EDIT"}, {"AREA", area}});
    // Stops the test here on failure: a refused page holds no form, and the fields read from it
    // would mean nothing.
    ASSERT_EQ(shown.status, 1) << shown.output;
    // Posted directly because the hidden NS is already among the fields; action() would add a
    // second one.
    CgiResponse r = post("/AM/EA", formBody(editedForm(shown)));
    EXPECT_EQ(r.status, 0) << area;
    EXPECT_EQ(r.output, actionSuccess("Edit Area", kEdited)) << area;
    EXPECT_EQ(snapshot(), before) << area;
  }
}

TEST_F(AreasTest, EditReplacesTheEntriesOfTheFormsRows) {
  addWebArea();
  // Read once for both cases, which works because the loop restores the area after each of them.
  CgiResponse shown = page({{"ACTION", "EDIT"}, {"AREA", "web"}});
  // In the first case row 1 is switched off, row 2 is switched on and row 3 gets a new ACL, so
  // offsets 1, 2, 3 end as 2 and 3. Offsets 0 and 7 remain in both cases, under the new name in
  // the second.
  const struct {
    std::string name;
    Fields changes;
    std::vector<StoredRow> entries;  // of the area after the edit
  } cases[] = {
      {"web",
       {{"URL", "/new/"},
        {"INDEX_1", "Inactive"},
        {"INDEX_2", "2"},
        {"GROUP_2", "ops"},
        {"ACL_2", "two"},
        {"ACL_3", "everyone"}},
       {{"0", "ops", "zero"},
        {"2", "ops", "two"},
        {"3", "** Public **", "everyone"},
        {"7", "ops", "seven"}}},
      // A rename carries the entries that the form has no row for.
      {"site",
       {{"NAME", "site"}, {"URL", "/new/"}, {"GROUP_1", "ops"}},
       {{"0", "ops", "zero"},
        {"1", "ops", "read"},
        {"3", "** Public **", "all"},
        {"7", "ops", "seven"}}},
  };
  for (const auto& c : cases) {
    CgiResponse r = post("/AM/EA", formBody(editedForm(shown, c.changes)));
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.output, actionSuccess("Edit Area", kEdited)) << c.name;
    // The list must hold exactly one area: after the rename no "web" may be left beside "site".
    EXPECT_EQ(areasOf("alpha"), (std::vector<StoredRow>{{c.name, "/new/"}})) << c.name;
    EXPECT_EQ(entriesOf("alpha", c.name), c.entries) << c.name;
    // Back to the area as it was, for the next case.
    sql("delete from areas");
    sql("delete from area_acl");
    // The groups go too because addWebArea inserts them again and would otherwise leave each one
    // twice.
    sql("delete from groups");
    addWebArea();
  }
}

TEST_F(AreasTest, EditRefusals) {
  addWebArea();
  addArea("alpha", "other", "/other/");
  addEntry("alpha", "other", 2, "ops", "o");
  addArea("beta", "free", "/");
  // The changed ACL makes the form differ from what is stored. If any refused edit were carried
  // out, even in part, the comparison of snapshots would show it.
  const Fields complete =
      editedForm(page({{"ACTION", "EDIT"}, {"AREA", "web"}}), {{"ACL_1", "changed"}});
  const struct {
    Fields fields;
    std::string message;
  } cases[] = {
      {without(complete, "NAME"), kNameAndUrl},
      {without(complete, "URL"), kNameAndUrl},
      {with(complete, {{"NAME", ""}}), kNameAndUrl},
      {with(complete, {{"URL", ""}}), kNameAndUrl},
      {without(complete, "OLD_NAME"), "Area name Missing!"},
      {with(complete, {{"NAME", "other"}}), "Area already exists!"},
      {with(complete, {{"INDEX_2", "+99999999999999999999"}}), "Index out of range!"},
      // The old area is gone and some entries are written when the last
      // statement fails: all of it is undone.
      {with(complete, {{"INDEX_5", "5"}, {"ACL_5", std::string(2100, 'a')}}),
       "Query text too long: a value is longer than the database accepts"},
  };
  std::vector<StoredRow> before = snapshot();
  for (const auto& c : cases) {
    CgiResponse r = post("/AM/EA", formBody(c.fields));
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.output, actionOpening("Edit Area") + errorBlock(c.message)) << c.message;
  }
  EXPECT_EQ(snapshot(), before);

  // A name taken only in another namespace is free.
  CgiResponse r = post("/AM/EA", formBody(with(complete, {{"NAME", "free"}})));
  // The rename goes through although beta has an area "free". The same fields were refused above
  // with one change each, so this also shows that the base form is acceptable.
  EXPECT_EQ(r.output, actionSuccess("Edit Area", kEdited));
  EXPECT_EQ(areasOf("alpha"), (std::vector<StoredRow>{{"free", "/web/"}, {"other", "/other/"}}));
  // Entries 0, 1, 3 and 7 have all moved to the new name: two rewritten from the form's rows, two
  // carried along without a row.
  EXPECT_EQ(entriesOf("alpha", "free").size(), 4u);
}

}  // namespace
}  // namespace vantry::testing
