// What the program asks of the Windows loader: the system's own libraries from System32 alone, the
// device library from beside the program and then from System32; where the system lacks the safe
// search (Windows 7 without its update), by full path. Seen through the one loader call that every
// load goes through, which answers "not found" here. Built twice, with this Windows' features and
// with those of Windows 7 without updates, so that both ways are asked.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "os/end_request_hearing.h"
#include "os/file_system.h"
#include "os/library_search.h"
#include "os/library_windows.h"
#include "os/monotonic_clock.h"
#include "os/process_setup.h"
#include "os/program_folder.h"
#include "os/session_window_windows.h"
#include "os/utf.h"
#include "os/windows_features.h"
#include "os/word_wait.h"

namespace portpulse {
namespace {

// The system directory, as the program asks for it.
std::string System32() {
  std::string folder;
  EXPECT_FALSE(SystemDirectory(folder).failed());
  return folder;
}

struct Asked {
  std::wstring name;
  DWORD flags;
};

// The window's thread asks too.
SRWLOCK asked_lock = SRWLOCK_INIT;
std::vector<Asked> asked;

HMODULE WINAPI Record(LPCWSTR name, HANDLE /*file*/, DWORD flags) {
  AcquireSRWLockExclusive(&asked_lock);
  asked.push_back({name, flags});
  ReleaseSRWLockExclusive(&asked_lock);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

void ForgetWhatWasAsked() {
  AcquireSRWLockExclusive(&asked_lock);
  asked.clear();
  ReleaseSRWLockExclusive(&asked_lock);
}

std::vector<Asked> AskedSoFar() {
  AcquireSRWLockExclusive(&asked_lock);
  std::vector<Asked> copy = asked;
  ReleaseSRWLockExclusive(&asked_lock);
  return copy;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

std::wstring FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetWhatWasAsked();
    load_library_ex = Record;
  }
  void TearDown() override { load_library_ex = LoadLibraryExW; }

  // Every load asked for `name` (kernel32.dll, ...), by the name alone or by a path.
  static std::vector<Asked> AskedFor(const std::wstring& name) {
    std::vector<Asked> found;
    for (const Asked& a : AskedSoFar()) {
      if (Lower(FileNameOf(a.name)) == name) found.push_back(a);
    }
    return found;
  }

  // From System32 and nowhere else: by the search that looks there alone, or by its full path
  // there (whose own imports the loader then also looks for there first).
  static void ExpectFromSystem32Alone(const std::vector<Asked>& loads, const std::wstring& name) {
    ASSERT_FALSE(loads.empty()) << "nothing asked for " << Utf8FromWide(name);
    for (const Asked& a : loads) {
      SCOPED_TRACE(Utf8FromWide(a.name));
      if (HasSafeLibrarySearch()) {
        EXPECT_EQ(a.name, name);
        EXPECT_EQ(a.flags, DWORD{LOAD_LIBRARY_SEARCH_SYSTEM32});
      } else {
        EXPECT_EQ(Lower(a.name), Lower(WideFromUtf8(System32()) + L"\\" + name));
        EXPECT_EQ(a.flags, DWORD{LOAD_WITH_ALTERED_SEARCH_PATH});
      }
    }
  }
};

TEST_F(LoaderTest, TheProcessSetUpTakesKernel32FromSystem32Alone) {
  ReadyTheProcess();
  ExpectFromSystem32Alone(AskedFor(L"kernel32.dll"), L"kernel32.dll");
}

TEST_F(LoaderTest, AnExactWaitWithoutAPreciseTimerRaisesTheTickWithWinmmFromSystem32) {
  HANDLE precise = CreateHighResolutionTimer();
  if (precise != nullptr) CloseHandle(precise);
  std::atomic<uint32_t> word{0};
  WaitOnWord(word, 0, MonotonicNow() + NsFromMs(2), WakeAt::kExact);
  if (precise != nullptr) {
    // The precise timer needs no finer tick: winmm is never loaded.
    EXPECT_TRUE(AskedFor(L"winmm.dll").empty());
  } else {
    // Without it the timer expires on the system tick, 15.6 ms by default, unless it is raised.
    ExpectFromSystem32Alone(AskedFor(L"winmm.dll"), L"winmm.dll");
  }
}

TEST_F(LoaderTest, TheHiddenWindowTakesUser32FromSystem32Alone) {
  ASSERT_FALSE(StartSessionWindow([](const EndRequest&) {}).failed());
  // The window cannot be made without user32, which the loader here never gives.
  const OsError missing = AwaitSessionWindow(NsFromMs(10'000));
  EXPECT_EQ(missing.kind, OsError::Kind::kSystem);
  EXPECT_EQ(missing.subject, "user32.dll");
  ExpectFromSystem32Alone(AskedFor(L"user32.dll"), L"user32.dll");
}

// A file of the name in a folder, removed again when it goes.
class PlacedFile {
 public:
  explicit PlacedFile(std::string path) : path_(std::move(path)) {
    std::ofstream(WideFromUtf8(path_).c_str(), std::ios::binary) << "not a library";
  }
  ~PlacedFile() { DeleteFileW(WideFromUtf8(path_).c_str()); }
  bool there() const { return IsFile(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(LoaderTest, TheDeviceLibraryIsAskedForBesideTheProgramFirstThenInSystem32) {
  // A name of this process's own: the builds' unit tests run side by side and share System32.
  const std::string stem = "PortpulseLoaderTest" + std::to_string(GetCurrentProcessId());
  const std::string name = stem + ".DLL";
  PlacedFile in_system(System32() + "\\" + name);
  if (!in_system.there()) GTEST_SKIP() << "System32 cannot be written here";
  {
    PlacedFile beside(ProgramFilePath(name));
    ASSERT_TRUE(beside.there());
    LibrarySearch search;
    EXPECT_TRUE(LoadShippedLibrary(stem, search).failed());
    EXPECT_FALSE(search.library.loaded());
    const std::vector<Asked> loads = AskedSoFar();
    ASSERT_FALSE(loads.empty());
    if (HasSafeLibrarySearch()) {
      // One search of the two folders, the program's first, as the flags' order has it.
      ASSERT_EQ(loads.size(), 1u);
      EXPECT_EQ(loads[0].name, WideFromUtf8(name));
      EXPECT_EQ(loads[0].flags,
                DWORD{LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32});
    } else {
      // The file beside the program, by its full path, though System32 has one too.
      EXPECT_EQ(Lower(loads[0].name), Lower(WideFromUtf8(beside.path())));
      EXPECT_EQ(search.path, beside.path());
    }
  }
  if (!HasSafeLibrarySearch()) {
    // With none beside the program, System32's.
    ForgetWhatWasAsked();
    LibrarySearch search;
    LoadShippedLibrary(stem, search);
    const std::vector<Asked> loads = AskedSoFar();
    ASSERT_FALSE(loads.empty());
    EXPECT_EQ(Lower(loads[0].name), Lower(WideFromUtf8(in_system.path())));
    EXPECT_EQ(search.path, in_system.path());
  }
}

}  // namespace
}  // namespace portpulse
