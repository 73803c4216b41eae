// What the port's lock folder and file let other accounts do: every signed-in account may add a
// lock file to the folder and read and write the files, and nothing more (not delete them, not
// change who may use them), so that no account can take the turn away from another's runs. Seen
// in what the program asks of the system as it makes them: wine keeps no access list of its own
// for a file, so reading one back would show nothing.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/machine_lock.h"
#include "os/machine_lock_windows.h"
#include "os/utf.h"

namespace portpulse {
namespace {

// One entry of an access-control list.
struct Entry {
  BYTE type;
  ACCESS_MASK mask;
  std::vector<BYTE> sid;
};

// The entries of the access list that `attributes` give what is made, or none.
std::vector<Entry> EntriesOf(const SECURITY_ATTRIBUTES* attributes) {
  std::vector<Entry> entries;
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return entries;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted) ||
      !present || dacl == nullptr) {
    return entries;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    auto* sid = reinterpret_cast<BYTE*>(const_cast<DWORD*>(&allowed->SidStart));
    entries.push_back(
        {allowed->Header.AceType, allowed->Mask, std::vector<BYTE>(sid, sid + GetLengthSid(sid))});
  }
  return entries;
}

std::vector<Entry> folder_entries;
std::vector<Entry> file_entries;
bool file_made = false;

BOOL WINAPI RecordFolder(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  folder_entries = EntriesOf(attributes);
  return CreateDirectoryW(path, attributes);
}

HANDLE WINAPI RecordFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                         DWORD disposition, DWORD flags, HANDLE template_file) {
  file_entries = EntriesOf(attributes);
  file_made = true;
  return CreateFileW(path, access, share, attributes, disposition, flags, template_file);
}

// Authenticated Users, S-1-5-11: every account that signed in, a service's too.
const std::vector<BYTE> kAuthenticatedUsers = {1, 1, 0, 0, 0, 0, 0, 5, 11, 0, 0, 0};

void ExpectOnlyEntry(const std::vector<Entry>& entries, ACCESS_MASK rights) {
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(entries[0].sid, kAuthenticatedUsers);
  EXPECT_EQ(entries[0].mask, rights);
  EXPECT_EQ(entries[0].mask & (DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL), 0u);
}

TEST(LockFileRightsTest, EveryAccountMayReadAndWriteTheTurnAndNothingMore) {
  create_lock_folder = RecordFolder;
  open_lock_file = RecordFile;
  MachineLock lock;
  const OsError trouble = MachineLock::Open("portpulse-rights-test", lock);
  create_lock_folder = CreateDirectoryW;
  open_lock_file = CreateFileW;
  ASSERT_TRUE(lock.is_open()) << static_cast<int>(trouble.kind);
  ASSERT_TRUE(file_made);
  {
    SCOPED_TRACE("the folder");
    ExpectOnlyEntry(folder_entries, FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE |
                                        FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE);
  }
  {
    SCOPED_TRACE("the file");
    ExpectOnlyEntry(file_entries, FILE_GENERIC_READ | FILE_GENERIC_WRITE);
  }
}

}  // namespace
}  // namespace portpulse
