// The tally's in-place rewrite and its undo, in process, against a file that fails, writes short
// or loses power at each of its steps: the bytes it is left with, what reached the disk, and the
// report.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/run_error.h"
#include "datafiles/rewrite_in_place.h"
#include "datafiles/text.h"

namespace portpulse {
namespace {

// Thrown by the file when the machine loses power at a step: the step is not made, and what the
// disk holds is all that is left.
struct PowerCut {};

enum class Kind { kFail, kShort, kPowerCut };

struct Fault {
  const char* step = "";  // "size", "read", "write", "sync" or "cut"
  int nth = 0;            // the call it strikes, the first being 1
  Kind kind = Kind::kFail;
  bool every = false;  // and every call of the step after it
};

constexpr char kPath[] = "tally";

// A file in memory: what the system's cache holds, and what reaches the disk. Written bytes reach
// it with a sync; a new length reaches it at once, as the file system's journal may carry it there
// before the bytes (a file that grew then ends in NULs, one that was cut loses its tail).
class FakeFile {
 public:
  FakeFile(const std::string& bytes, std::vector<Fault> faults)
      : cached(bytes), durable(bytes), faults_(std::move(faults)) {}

  OsError Size(uint64_t& size) const {
    if (OsError error = Step("size"); error.failed()) return error;
    size = cached.size();
    return {};
  }
  OsError ReadAt(uint64_t offset, char* buffer, size_t size, size_t& got) const {
    if (OsError error = Step("read"); error.failed()) {
      if (error.code != kShortCode) return error;
      size /= 2;  // another program cut the file just before
    }
    got = offset >= cached.size() ? 0 : std::min<size_t>(size, cached.size() - offset);
    std::memcpy(buffer, cached.data() + offset, got);
    return {};
  }
  OsError WriteAt(uint64_t offset, const char* data, size_t size, size_t& done) {
    done = 0;
    if (OsError error = Step("write"); error.failed()) {
      if (error.code != kShortCode) return error;
      size /= 2;  // a full disk: half of it went out
    }
    if (cached.size() < offset + size) cached.resize(offset + size, '\0');
    if (durable.size() < offset + size) durable.resize(offset + size, '\0');
    cached.replace(offset, size, data, size);
    done = size;
    return {};
  }
  OsError Sync() {
    if (OsError error = Step("sync"); error.failed()) return error;
    durable = cached;
    return {};
  }
  OsError Truncate(uint64_t length) {
    if (OsError error = Step("cut"); error.failed()) return error;
    cached.resize(length, '\0');
    durable.resize(length, '\0');
    return {};
  }

  std::string cached;
  std::string durable;

 private:
  static constexpr unsigned long kIoError = 5;       // EIO, ERROR_ACCESS_DENIED: a system's error
  static constexpr unsigned long kShortCode = ~0ul;  // not an error: the call moves half

  OsError Step(const char* step) const {
    const int call = ++calls_[step];
    for (const Fault& fault : faults_) {
      if (step != std::string(fault.step) || call < fault.nth ||
          (call > fault.nth && !fault.every)) {
        continue;
      }
      if (fault.kind == Kind::kPowerCut) throw PowerCut{};
      return {fault.kind == Kind::kShort ? kShortCode : kIoError, kPath};
    }
    return {};
  }

  std::vector<Fault> faults_;
  mutable std::map<std::string, int> calls_;
};

std::string FirstLineOf(const std::string& bytes) {
  FirstLineReader reader;
  reader.Add(bytes);
  return std::move(reader).Finish(/*reached_end=*/true).line.value_or("");
}

struct Case {
  const char* name;
  std::string before;
  std::vector<Fault> faults;
  std::string cached;   // the file's bytes as every reader sees them afterwards
  std::string durable;  // what reached the disk
  const char* report;   // how the report ends; empty: no report
  Rewritten rewritten;
};

TEST(RewriteInPlaceTest, LeavesTheOldLineOrTheNewOneAndSaysWhich) {
  const std::string line = " 8 \r\n";
  constexpr char kUnchanged[] = "; the tally is unchanged";
  constexpr char kMaybe[] = "; putting the old tally back failed too, so it may hold the new value";
  const Case cases[] = {
      {"Done", "7\n", {}, line, line, "", Rewritten::kYes},
      {"ShrinksToItsLine", " 41 \r\nrest\r\n", {}, line, line, "", Rewritten::kYes},
      {"WriteFails", "7\n", {{"write", 1}}, "7\n", "7\n", kUnchanged, Rewritten::kNo},
      {"WriteShort",
       "7\n",
       {{"write", 1, Kind::kShort}},
       "7\n",
       "7\n",
       "wrote only 2 of 5 bytes; the tally is unchanged",
       Rewritten::kNo},
      {"SyncFails", "7\n", {{"sync", 1}}, "7\n", "7\n", kUnchanged, Rewritten::kNo},
      {"CutFails", "7\n", {{"cut", 1}}, "7\n", "7\n", kUnchanged, Rewritten::kNo},
      {"CutFailsAfterShrinking",
       " 41 \r\nrest\r\n",
       {{"cut", 1}},
       " 41 \r\nrest\r\n",
       " 41 \r\nrest\r\n",
       kUnchanged,
       Rewritten::kNo},
      {"SyncAndTheUndosSyncFail",
       "7\n",
       {{"sync", 1, Kind::kFail, true}},
       "7\n",
       "7\n",
       kMaybe,
       Rewritten::kMaybe},
      {"SyncAndTheUndosWriteFail",
       " 41 \r\n",
       {{"sync", 1}, {"write", 2}},
       " 8 \r\n\n",
       " 41 \r\n",
       kMaybe,
       Rewritten::kMaybe},
      {"ShortWriteAndTheUndosWriteFail",
       "7\n",
       {{"write", 1, Kind::kShort}, {"write", 2}},
       " 8",
       "7\n",
       kMaybe,
       Rewritten::kMaybe},
      {"CutAndTheUndosCutFail",
       "7\n",
       {{"cut", 1, Kind::kFail, true}},
       "7\n\r\r\n",
       "7\n\r\r\n",
       kMaybe,
       Rewritten::kMaybe},
      {"ReadingTheOldBytesFails", "7\n", {{"read", 1}}, "7\n", "7\n", "", Rewritten::kNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile file(c.before, c.faults);
    int rewrites = 0;
    Rewritten rewritten = Rewritten::kNo;
    std::optional<RunError> error;
    try {
      rewrite::RewriteInPlace(
          file, kPath, line, [&] { ++rewrites; }, rewritten);
    } catch (const RunError& raised) {
      error = raised;
    }
    EXPECT_EQ(file.cached, c.cached);
    EXPECT_EQ(file.durable, c.durable);
    EXPECT_EQ(rewritten, c.rewritten);
    if (std::string(c.report).empty()) {
      if (!c.faults.empty()) {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->failure(), Failure::kIoError) << error->what();
        EXPECT_EQ(rewrites, 0) << "it began to write what it could not keep";
      } else {
        EXPECT_FALSE(error.has_value()) << error->what();
        EXPECT_EQ(rewrites, 1);
      }
      continue;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->failure(), Failure::kCannotWrite);
    const std::string what = error->what();
    EXPECT_EQ(what.rfind("cannot write \"tally\": ", 0), 0u) << what;
    EXPECT_TRUE(what.ends_with(c.report)) << what;
    EXPECT_EQ(rewrites, 1);
  }
}

TEST(RewriteInPlaceTest, OldBytesThatReadShortAreReportedAsSuch) {
  FakeFile file(" 41 \r\n", {{"read", 1, Kind::kShort}});
  Rewritten rewritten = Rewritten::kNo;
  try {
    rewrite::RewriteInPlace(
        file, kPath, " 42 \r\n", [] {}, rewritten);
    FAIL() << "rewrote a file whose old bytes it could not keep";
  } catch (const RunError& error) {
    EXPECT_EQ(error.failure(), Failure::kIoError);
    EXPECT_STREQ(error.what(), "cannot read \"tally\": it was cut short while read");
  }
  EXPECT_EQ(file.cached, " 41 \r\n");
  EXPECT_EQ(rewritten, Rewritten::kNo);
}

// Whenever the power goes, at any step of the rewrite or of the undo that a failed write, sync or
// cut sends it into, what the disk holds reads as the old first line or the new one: never a short
// or mixed one.
TEST(RewriteInPlaceTest, PowerCutAtAnyStepLeavesTheOldLineOrTheNewOne) {
  const std::string line = " 42 \r\n";
  // (A cut before the sync would leave "100000" of the last one.)
  for (const std::string before : {"41\n", " 41 \r\nold second line\r\n", "9", "1000000\r\n"}) {
    const std::string old_line = FirstLineOf(before);
    for (const char* failing : {"", "write", "sync", "cut"}) {
      for (const char* step : {"size", "read", "write", "sync", "cut"}) {
        for (int nth = 1; nth <= 3; ++nth) {
          SCOPED_TRACE(before + ", " + failing + " failing, power cut at " + step + " " +
                       std::to_string(nth));
          FakeFile file(before, {{failing, 1}, {step, nth, Kind::kPowerCut}});
          Rewritten rewritten = Rewritten::kNo;
          try {
            rewrite::RewriteInPlace(
                file, kPath, line, [] {}, rewritten);
          } catch (const PowerCut&) {
          } catch (const RunError&) {
          }
          const std::string survived = FirstLineOf(file.durable);
          EXPECT_TRUE(survived == old_line || survived == " 42 ") << survived;
        }
      }
    }
  }
}

}  // namespace
}  // namespace portpulse
