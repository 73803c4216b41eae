// The statuses that --help names, and the READMEs' tables of them, against the program's one list.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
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

// Each status's meaning in the help, README.md's table and README.txt's, split out of each text:
// the first group of each match of `entry` is the status, the second its meaning.
std::map<std::string, std::string> Meanings(const std::string& text, const std::regex& entry) {
  std::map<std::string, std::string> meanings;
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
    meanings[(*it)[1]] = (*it)[2];
  }
  return meanings;
}

std::map<std::string, std::string> HelpMeanings() {
  std::string help = HelpText();
  for (char& c : help) c = c == '\n' ? ' ' : c;
  std::string statuses = help.substr(help.find("Exit status: ") + 13);
  statuses = statuses.substr(0, statuses.find(". "));
  return Meanings(statuses, std::regex("(?:^|; )([0-9]+(?: \\+ n)?) ([^;]*)"));
}

std::map<std::string, std::string> ReadmeMdMeanings() {
  return Meanings(Text(README_MD), std::regex("\n\\| ([0-9]+(?: \\+ n)?) \\| ([^\n]*)"));
}

std::map<std::string, std::string> ReadmeTxtMeanings() {
  std::istringstream lines(Text(README_TXT));
  std::map<std::string, std::string> meanings;
  const std::regex row("  ([0-9]+) +0x[0-9A-F]+ +(.*)");
  std::string line;
  std::string* last = nullptr;
  for (std::smatch m; std::getline(lines, line);) {
    if (std::regex_match(line, m, row)) {
      last = &meanings[m[1]];
      *last = m[2];
    } else if (last && line.starts_with("             ")) {
      *last += " " + line.substr(13);
    } else {
      last = nullptr;
    }
  }
  return meanings;
}

// What each status means, in words of this test's own that each text must use for that status and
// for no other: a list the help is made from that gives two statuses each other's meaning, or a
// README row that does, fails here.
struct StatusWords {
  const char* status;
  const char* help;
  const char* readme_md;
  const char* readme_txt;  // "" where README.txt has no row (the POSIX form of a request's)
};
constexpr StatusWords kStatusWords[] = {
    {"0", "done", "the pulse was made", "the pulse was made"},
    {"64", "command line", "does not take (the report", "does not take (the report"},
    {"65", "first line cannot", "first line (up to", "first line cannot"},
    {"66", "missing, empty", "missing, empty", "missing, empty"},
    {"69", "library cannot be loaded", "found or loaded", "found or"},
    {"70", "internal fault", "internal fault", "internal fault"},
    {"73", "count cannot be written", "tally file cannot be written", "cannot be written"},
    {"74", "reading or locking", "reading or locking", "reading or locking"},
    {"75", "held by others", "held open by another", "held open by another"},
    {"76", "did not take a command", "did not take a command", "did not take a command"},
    {"79", "did not return", "did not return", "did not return"},
    {"80", "with a warning", "gave a warning", "with a warning"},
    {"128 + n", "asked to end", "asked to end by signal", ""},
};

TEST(StatusTableTest, EachTextGivesEachStatusItsOwnMeaning) {
  const struct {
    const char* text;
    std::map<std::string, std::string> meanings;
    const char* StatusWords::*words;
  } texts[] = {{"--help", HelpMeanings(), &StatusWords::help},
               {"README.md", ReadmeMdMeanings(), &StatusWords::readme_md},
               {"README.txt", ReadmeTxtMeanings(), &StatusWords::readme_txt}};
  for (const auto& [text, meanings, words] : texts) {
    for (const StatusWords& status : kStatusWords) {
      const std::string own = status.*words;
      if (own.empty()) continue;
      ASSERT_TRUE(meanings.contains(status.status)) << text << " has no status " << status.status;
      for (const auto& [other, meaning] : meanings) {
        EXPECT_EQ(meaning.find(own) != std::string::npos, other == status.status)
            << text << ": \"" << own << "\" is status " << status.status << "'s, and " << other
            << " means \"" << meaning << "\"";
      }
    }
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
