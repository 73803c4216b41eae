// The statuses that --help names, and the READMEs' tables of them, against the program's one list.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/command_line.h"
#include "common/event_ids.h"
#include "common/exit_status.h"

namespace portpulse {
namespace {

std::string Text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

// The first number of each line that `row` matches.
std::set<int> Statuses(const std::string& text, const std::regex& row) {
  std::set<int> statuses;
  for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
    statuses.insert(std::stoi((*it)[1]));
  }
  return statuses;
}

std::set<int> Listed() {
  std::set<int> statuses;
  for (const StatusMeaning& status : kStatusMeanings) statuses.insert(status.status);
  return statuses;
}

TEST(StatusTableTest, HelpAndBothReadmesNameEveryStatusAndNoOther) {
  // The help wraps its lines: compared with its line ends as blanks.
  std::string help = HelpText();
  for (char& c : help) c = c == '\n' ? ' ' : c;
  for (const StatusMeaning& status : kStatusMeanings) {
    const std::string named = std::to_string(status.status) + " " + status.meaning;
    EXPECT_NE(help.find(named), std::string::npos) << named;
  }
  // README.md: "| 64 | ... |", then the requests' row "| 128 + n | ... |".
  const std::string readme = Text(README_MD);
  EXPECT_EQ(Statuses(readme, std::regex("\n\\| ([0-9]+) \\| ")), Listed());
  // And the help against what it is not made from: a status the help names is one README.md's
  // table documents, and no other.
  const std::string statuses = help.substr(help.find("Exit status: "));
  EXPECT_EQ(Statuses(statuses, std::regex("(?:: |; )([0-9]+) (?!\\+)")),
            Statuses(readme, std::regex("\n\\| ([0-9]+) \\| ")));
  EXPECT_NE(readme.find("\n| 128 + n | "), std::string::npos);
  // README.txt: "  64   0x40  ...", the requests' statuses on Windows among them.
  const std::string windows = Text(README_TXT);
  std::set<int> expected = Listed();
  for (int status : kWindowsRequestStatuses) expected.insert(status);
  const std::regex row("\n  ([0-9]+) +0x([0-9A-F]+)  ");
  EXPECT_EQ(Statuses(windows, row), expected);
  for (std::sregex_iterator it(windows.begin(), windows.end(), row), end; it != end; ++it) {
    EXPECT_EQ(std::stoi((*it)[1]), std::stoi((*it)[2], nullptr, 16)) << (*it)[0];
  }
}

// The event log's IDs as README.txt lists them, and the message table the executable carries:
// every warning's, and one message for every ID the program reports with.
TEST(StatusTableTest, ReadmeAndMessageTableNameEveryEvent) {
  const std::string windows = Text(README_TXT);
  for (const EventMeaning& warning : kWarningEvents) {
    const std::string row = "\n  " + std::to_string(warning.id) + "  " + warning.meaning + "\n";
    EXPECT_NE(windows.find(row), std::string::npos) << row;
  }
  std::set<int> expected = {1};  // what older versions wrote every entry with
  for (int status : Listed()) {
    if (status != 0 && status != kReadyWithWarnings) expected.insert(status);
  }
  for (int status : kWindowsRequestStatuses) expected.insert(status);
  for (const EventMeaning& warning : kWarningEvents) expected.insert(warning.id);
  EXPECT_EQ(Statuses(Text(MESSAGES_MC), std::regex("\nMessageId=([0-9]+)\n")), expected);
}

}  // namespace
}  // namespace portpulse
