// Area management: the secure areas of the current namespace, each with its
// URL and its ordered access-control entries, their pages and the actions
// that add, delete and edit them.
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/auth.h"
#include "access/query.h"
#include "access/rights.h"
#include "client/names.h"
#include "frame/module.h"
#include "frame/pieces.h"
#include "modules/modules.h"
#include "web/framing.h"

namespace vantry {
namespace {

// The first choice of every group box: the entry is for everyone.
// The entry editor has one row per index from 1 to this.
constexpr int kEditorRows = 5;

std::optional<std::string_view> rowField(const ManagementRequest& rq, std::string_view prefix,
                                         int row) {
  return field(rq, std::string(prefix) + std::to_string(row));
}

// The area chosen in the list page's selection box.
std::string_view chosenArea(ManagementRequest& rq) {
  std::optional<std::string_view> area = field(rq, "AREA");
  if (!area) fail(rq, "Missing area name");
  return *area;
}

// The URL of the area `name` of the current namespace, if it has one.
std::optional<std::string> storedUrl(ManagementRequest& rq, std::string_view name) {
  std::unique_ptr<KelvoResult> areas = selectQuery(
      rq, "select url from areas where name='%s' and namespace='%s'", {name, rq.currentNamespace});
  KelvoRow row = kelvoFetchRow(*areas);
  if (!row) return std::nullopt;
  return row->at(0);
}

// The same, the error page when the namespace has no such area.
std::string urlOf(ManagementRequest& rq, std::string_view name) {
  std::optional<std::string> url = storedUrl(rq, name);
  if (!url) fail(rq, "Unknown area!");
  return *url;
}

// Entries of equal index come in one order on every engine and run.
std::unique_ptr<KelvoResult> entriesOf(ManagementRequest& rq, std::string_view name) {
  return selectQuery(rq,
                     "select offset,group,acl from area_acl where name='%s' and namespace='%s' "
                     "order by offset,group,acl",
                     {name, rq.currentNamespace});
}

// --- List page -----------------------------------------------------------------

constexpr Choice kChoices[] = {
    {"add", "ADD"}, {"delete", "DELETE"}, {"edit", "EDIT"}, {"view", "VIEW"}};

void listPage(ManagementRequest& rq) {
  writeTitle(rq, "Area Management");
  rq.out << "</CENTER><P><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n"
         << "<p>\n"
         << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/AM>";
  writeNamespaceField(rq);
  rq.out << "<SELECT SIZE=8 NAME=AREA>\n";
  std::unique_ptr<KelvoResult> areas = selectQuery(
      rq, "select name from areas where namespace='%s' order by name", {rq.currentNamespace});
  while (KelvoRow row = kelvoFetchRow(*areas)) writeOption(rq, row->at(0));
  endListPage(rq, kChoices);
}

// --- View page -----------------------------------------------------------------

constexpr Fixed kEntryHeading = "<TH>Index<TH>Access Group<TH>Access Control<TR>\n";

void viewPage(ManagementRequest& rq) {
  writeTitle(rq, "View Area");
  rq.out << "</CENTER><P><BR><BR><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n";
  std::string_view area = chosenArea(rq);
  std::string url = urlOf(rq, area);

  rq.out << "<TABLE>\n"
         << "<TH ALIGN=LEFT>Area Name<TD>" << html(area) << "<TR>\n"
         << "<TH ALIGN=LEFT>Area URL<TD>" << html(url) << "<TR>\n"
         << "</TABLE><P>\n";
  std::unique_ptr<KelvoResult> entries = entriesOf(rq, area);
  rq.out << "<TABLE BORDER>\n" << kEntryHeading;
  while (KelvoRow row = kelvoFetchRow(*entries)) {
    rq.out << "<TD>" << html(row->at(0)) << "<TD>" << html(row->at(1)) << "<TD>" << html(row->at(2))
           << "<TR>\n";
  }
  rq.out << "</TABLE>";
  printFooter(rq);
}

// --- The entry editor of the add and edit forms --------------------------------

struct Entry {
  std::string group;
  std::string acl;
};

// What one editor row shows: a blank row of the add form, or a row of the
// edit form with or without its entry.
struct EditorRow {
  int index;
  bool onEditForm;
  const Entry* entry;
};

std::vector<std::string> groupsOfNamespace(ManagementRequest& rq) {
  std::unique_ptr<KelvoResult> result = selectQuery(
      rq, "select group from groups where namespace='%s' order by group", {rq.currentNamespace});
  std::vector<std::string> groups;
  while (KelvoRow row = kelvoFetchRow(*result)) groups.push_back(row->at(0));
  return groups;
}

void writeIndexBox(ManagementRequest& rq, const EditorRow& row) {
  rq.out << "<TD><SELECT SIZE=1 NAME=INDEX_" << row.index << ">\n";
  if (row.entry) {
    rq.out << "<OPTION>Inactive\n"
           << "<OPTION SELECTED>" << row.index << "\n";
  } else {
    rq.out << (row.onEditForm ? Fixed("<OPTION SELECTED>Inactive\n") : Fixed("<OPTION>Inactive\n"))
           << "<OPTION>" << row.index << "\n";
  }
  rq.out << "</SELECT>\n";
}

// The entry's group is marked. A group that no longer exists is offered as a
// choice of its own, marked: unmarked, the box would show the public, and
// saving the form unchanged would open the area to everyone.
void writeGroupBox(ManagementRequest& rq, const EditorRow& row,
                   const std::vector<std::string>& groups) {
  rq.out << "<TD><SELECT SIZE=1 NAME=GROUP_" << row.index << ">\n"
         << "<OPTION>" << Fixed(kPublicGroup) << "\n";
  bool entryGroupOffered = !row.entry || row.entry->group == kPublicGroup;
  for (const std::string& group : groups) {
    if (row.entry && row.entry->group == group) {
      writeMarkedOption(rq, group);
      entryGroupOffered = true;
    } else {
      writeOption(rq, group);
    }
  }
  if (!entryGroupOffered) writeMarkedOption(rq, row.entry->group);
  rq.out << "</SELECT>\n";
}

void writeAclBox(ManagementRequest& rq, const EditorRow& row) {
  rq.out << "<TD><INPUT SIZE=20 NAME=ACL_" << row.index;
  if (row.entry) rq.out << " VALUE=\"" << quotedAttr(row.entry->acl) << "\"";
  rq.out << ">\n";
}

void writeEditorRow(ManagementRequest& rq, const EditorRow& row,
                    const std::vector<std::string>& groups) {
  writeIndexBox(rq, row);
  writeGroupBox(rq, row, groups);
  writeAclBox(rq, row);
  rq.out << "<TR>\n";
}

void writeEditorOpening(ManagementRequest& rq) {
  rq.out << "<BR><TABLE BORDER>\n" << kEntryHeading;
}

// --- Add form ------------------------------------------------------------------

void addPage(ManagementRequest& rq) {
  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/AM/AA>";
  writeNamespaceField(rq);
  writeTitle(rq, "Add Area");
  rq.out << "</CENTER><P><BR>\n"
         << "<FONT SIZE=+1><CENTER><TABLE>\n"
         << "<TH ALIGN=left>Area Name<TD>\n"
         << "<INPUT SIZE=20 NAME=NAME>\n<TR>"
         << "<TH ALIGN=left>Area URL<TD>\n"
         << "<INPUT SIZE=20 NAME=URL>\n<TR>"
         << "</TABLE>\n";
  writeEditorOpening(rq);
  std::vector<std::string> groups = groupsOfNamespace(rq);
  for (int n = 1; n <= kEditorRows; ++n) writeEditorRow(rq, {n, false, nullptr}, groups);
  rq.out << "</TABLE>\n"
         << "<p><INPUT TYPE=SUBMIT VALUE=Execute>";
  printFooter(rq);
}

// --- Delete confirmation -------------------------------------------------------

void deletePage(ManagementRequest& rq) {
  std::string_view area = chosenArea(rq);
  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/AM/DA>";
  writeNamespaceField(rq);
  writeTitle(rq, "Delete Area");
  rq.out << "<FONT SIZE=+1><P><BR>\n"
         << "Are you sure you want to delete '" << html(area) << "'?\n"
         << "<INPUT TYPE=HIDDEN NAME=AREA VALUE=\"" << quotedAttr(area) << "\">\n"
         << "<p><INPUT TYPE=SUBMIT VALUE=Yes>\n"
         << "</FORM><p>\n";
  printFooter(rq);
}

// --- Edit form -----------------------------------------------------------------

// The entry of each editor row: the first entry, in the order read, whose
// index is the row's number. Entries of other indexes have no row.
std::array<std::optional<Entry>, kEditorRows> entriesByRow(ManagementRequest& rq,
                                                           std::string_view area) {
  std::array<std::optional<Entry>, kEditorRows> byRow;
  std::unique_ptr<KelvoResult> entries = entriesOf(rq, area);
  while (KelvoRow row = kelvoFetchRow(*entries)) {
    long index = row->number(0);
    if (index < 1 || index > kEditorRows) continue;
    std::optional<Entry>& slot = byRow[static_cast<std::size_t>(index - 1)];
    if (!slot) slot = Entry{row->at(1), row->at(2)};
  }
  return byRow;
}

void editPage(ManagementRequest& rq) {
  std::string_view area = chosenArea(rq);
  std::string url = urlOf(rq, area);

  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/AM/EA>";
  writeNamespaceField(rq);
  writeTitle(rq, "Edit Area");
  rq.out << "<FONT SIZE=+1><CENTER><TABLE>\n"
         << "<TH ALIGN=left>Area Name<TD>\n"
         << "<INPUT SIZE=20 NAME=NAME VALUE=\"" << quotedAttr(area) << "\">\n<TR>"
         << "<TH ALIGN=left>Area URL<TD>\n"
         << "<INPUT SIZE=20 NAME=URL VALUE=\"" << quotedAttr(url) << "\">\n<TR>"
         << "</TABLE>\n";
  writeEditorOpening(rq);
  std::vector<std::string> groups = groupsOfNamespace(rq);
  std::array<std::optional<Entry>, kEditorRows> entries = entriesByRow(rq, area);
  for (int n = 1; n <= kEditorRows; ++n) {
    const std::optional<Entry>& entry = entries[n - 1];
    writeEditorRow(rq, {n, true, entry ? &*entry : nullptr}, groups);
  }
  rq.out << "</TABLE>\n"
         << "<INPUT TYPE=HIDDEN NAME=OLD_NAME VALUE=\"" << quotedAttr(area) << "\">"
         << "<p><INPUT TYPE=SUBMIT VALUE=Execute>"
         << "</FORM><p>\n";
  printFooter(rq);
}

// --- Actions -------------------------------------------------------------------

struct AreaFields {
  std::string_view name;
  std::string_view url;
};

AreaFields nameAndUrl(ManagementRequest& rq) {
  std::optional<std::string_view> url = field(rq, "URL");
  std::optional<std::string_view> name = field(rq, "NAME");
  if (!url || !name || url->empty() || name->empty()) {
    fail(rq, "You must specify a name and a URL!");
  }
  return {*name, *url};
}

// A new name (an empty one is refused before, as an incomplete form).
void refuseUnusableName(ManagementRequest& rq, std::string_view name) {
  if (!isUsableName(name)) fail(rq, "The area name cannot contain a control character!");
}

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The number an index box's value reads as: blanks skipped, an optional sign
// and the digits after it; a text that starts with no digit ("Inactive")
// reads as 0. A number beyond the stored integer's range is refused.
long readIndex(ManagementRequest& rq, std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return 0;
  std::string number;
  number.reserve(digits + 1);
  if (negative) number += '-';
  number += text.substr(0, digits);
  long index = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
  if (error != std::errc()) fail(rq, "Index out of range!");
  return index;
}

// The groups that the entries of an area name, by index: an edit that keeps
// an entry as it was saves it unchanged.
using EntryGroups = std::multimap<long, std::string>;

EntryGroups entryGroupsOf(ManagementRequest& rq, std::string_view area) {
  std::unique_ptr<KelvoResult> entries = entriesOf(rq, area);
  EntryGroups groups;
  while (KelvoRow row = kelvoFetchRow(*entries)) {
    groups.emplace(row->number(0), row->at(1));
  }
  return groups;
}

// An entry's group is the public, a group of the namespace, or the group
// that the entry of that index names already.
void requireEntryGroup(ManagementRequest& rq, long index, std::string_view group,
                       const EntryGroups& previous) {
  std::vector<std::string_view> accepted{kPublicGroup};
  auto [first, last] = previous.equal_range(index);
  for (auto it = first; it != last; ++it) accepted.push_back(it->second);
  requireGroup(rq, group, accepted);
}

bool entryExists(ManagementRequest& rq, std::string_view area, long index, std::string_view group,
                 std::string_view acl) {
  std::unique_ptr<KelvoResult> entries =
      selectQuery(rq,
                  "select offset from area_acl where name='%s' and namespace='%s' and offset=%d "
                  "and group='%s' and acl='%s'",
                  {area, rq.currentNamespace, index, group, acl});
  return kelvoFetchRow(*entries) != nullptr;
}

// One entry per editor row given a number. A row that names no group makes
// none: a missing group must never become an entry, least of all the
// public's. An entry given twice (index, group and text alike) is stored
// once.
void writeEntries(ManagementRequest& rq, std::string_view area, const EntryGroups& previous) {
  for (int n = 1; n <= kEditorRows; ++n) {
    std::optional<std::string_view> indexText = rowField(rq, "INDEX_", n);
    if (!indexText) continue;
    long index = readIndex(rq, *indexText);
    std::optional<std::string_view> group = rowField(rq, "GROUP_", n);
    if (index == 0 || !group) continue;
    requireEntryGroup(rq, index, *group, previous);
    std::string_view acl = rowField(rq, "ACL_", n).value_or("");
    if (entryExists(rq, area, index, *group, acl)) continue;
    runQuery(rq,
             "insert into area_acl (name,offset,group,acl,namespace)"
             "values('%s',%d,'%s','%s','%s')",
             {area, index, *group, acl, rq.currentNamespace});
  }
}

// Whether the area `name` of the current namespace is there, its row locked
// until the action ends. An edit or delete of the same area waits for it, and
// then finds the row as this action left it: an edit keeps the row (it is
// updated, never deleted and inserted anew) so that the one waiting finds it.
bool lockArea(ManagementRequest& rq, std::string_view name) {
  std::unique_ptr<KelvoResult> areas =
      selectQuery(rq, "select url from areas where name='%s' and namespace='%s' for update",
                  {name, rq.currentNamespace});
  return kelvoFetchRow(*areas) != nullptr;
}

// The unique index on (namespace, name) refuses a racing second insert.
void addArea(Action& a) {
  ManagementRequest& rq = a.rq;
  writeActionOpening(rq, "Add Area");
  AreaFields area = nameAndUrl(rq);
  if (storedUrl(rq, area.name)) fail(rq, "Area already exists!");
  refuseOuterBlanks(rq, area.name, "area");
  refuseUnusableName(rq, area.name);
  runQuery(rq, "insert into areas (name,url,namespace)values('%s','%s','%s')",
           {area.name, area.url, rq.currentNamespace});
  writeEntries(rq, area.name, {});

  a.succeed() << "New area added<p><br><br><br>\n";
  endWithMainMenuLink(rq);
}

// Its first statement locks the area's row: after an edit of the area that
// came first, it deletes the edited area.
void deleteArea(Action& a) {
  ManagementRequest& rq = a.rq;
  writeActionOpening(rq, "Delete Area");
  std::optional<std::string_view> area = field(rq, "AREA");
  if (!area) fail(rq, "Area name Missing!");

  runQuery(rq, "delete from areas where name='%s' and namespace='%s'",
           {*area, rq.currentNamespace});
  runQuery(rq, "delete from area_acl where name='%s' and namespace='%s'",
           {*area, rq.currentNamespace});

  a.succeed() << "Area Delete<p><br><br>\n";
  endWithMainMenuLink(rq);
}

// The edit form shows the entries of index 1 to 5 and the action replaces
// those. Entries of other indexes (only a hand-made request stores them)
// had no row on the form, so they stay, and follow a rename.
void editArea(Action& a) {
  ManagementRequest& rq = a.rq;
  writeActionOpening(rq, "Edit Area");
  AreaFields area = nameAndUrl(rq);
  std::optional<std::string_view> oldName = field(rq, "OLD_NAME");
  if (!oldName) fail(rq, "Area name Missing!");
  bool renamed = area.name != *oldName;
  if (renamed && storedUrl(rq, area.name)) fail(rq, "Area already exists!");
  if (renamed) {
    refuseOuterBlanks(rq, area.name, "area");
    refuseUnusableName(rq, area.name);
  }
  // An edit posted after the area was deleted must not bring it back.
  if (!lockArea(rq, *oldName)) fail(rq, "Unknown area!");
  EntryGroups previous = entryGroupsOf(rq, *oldName);

  runQuery(rq, "update areas set name='%s', url='%s' where name='%s' and namespace='%s'",
           {area.name, area.url, *oldName, rq.currentNamespace});
  runQuery(rq,
           "delete from area_acl where name='%s' and namespace='%s' and offset>=1 and offset<=%d",
           {*oldName, rq.currentNamespace, kEditorRows});
  if (renamed) {
    runQuery(rq, "update area_acl set name='%s' where name='%s' and namespace='%s'",
             {area.name, *oldName, rq.currentNamespace});
  }
  writeEntries(rq, area.name, previous);

  a.succeed() << "Area edited<p><br><br><br>\n";
  endWithMainMenuLink(rq);
}

constexpr PageRow kAreaPages[] = {
    {"VIEW", viewPage, 1},
    {"ADD", addPage, 1},
    {"DELETE", deletePage, 0},
    {"EDIT", editPage, 1},
};

constexpr ActionRow kAreaActions[] = {
    {"AA", addArea, {.area = "NAME"}},
    {"DA", deleteArea, {.area = "AREA"}},
    {"EA", editArea, {.area = "NAME", .formerName = "OLD_NAME"}},
};

constexpr Module kAreaModule{
    .privilege = PRIV_AREA,
    .superUserOnly = false,
    .listPage = {"", listPage, 1},
    .pages = kAreaPages,
    .actions = kAreaActions,
};

}  // namespace

void areaModule(ManagementRequest& rq) {
  runModule(rq, kAreaModule);
}

}  // namespace vantry
