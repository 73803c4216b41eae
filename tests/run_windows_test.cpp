// What only the Windows builds have: the library search that leaves out the working directory,
// and the form of the executable itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

TEST_F(RunTest, DecoyLibraryInWorkingDirectoryIsNotLoaded) {
  fs::remove(ProgramFile(target_.library.filename().string()));
  fs::copy_file(target_.library, cwd_ / "AduHid.dll");
  WriteFile("Port Number.txt", "1");
  WriteFile("Drovik Tally.txt", "41");
  RunResult result = Run();
  EXPECT_EQ(result.status, 69) << result.errors;
  EXPECT_NE(result.errors.find("portpulse: cannot load device library \"AduHid.DLL\""),
            std::string::npos)
      << result.errors;
  EXPECT_FALSE(LibraryWasLoaded());
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 42 \r\n");
}

// The headers of a PE file, just enough to read its subsystem and the libraries it imports.
class PeFile {
 public:
  explicit PeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    pe_ = U32(0x3c);
    optional_ = pe_ + 24;
    uint16_t magic = U16(optional_);
    pe32_plus_ = magic == 0x20b;
    sections_ = optional_ + U16(pe_ + 20);
    section_count_ = U16(pe_ + 6);
  }

  bool valid() const { return bytes_.size() > 0x40 && std::memcmp(&bytes_[pe_], "PE\0\0", 4) == 0; }
  uint16_t subsystem() const { return U16(optional_ + 68); }

  std::set<std::string> exports() const {
    std::set<std::string> names;
    uint32_t directory = optional_ + (pe32_plus_ ? 112 : 96);
    uint32_t table = Offset(U32(directory));  // entry 0: the export table
    uint32_t count = U32(table + 24);
    uint32_t name_pointers = Offset(U32(table + 32));
    for (uint32_t i = 0; i < count; ++i) {
      names.insert(&bytes_[Offset(U32(name_pointers + 4 * i))]);
    }
    return names;
  }

  std::set<std::string> imports() const {
    std::set<std::string> names;
    uint32_t directory = optional_ + (pe32_plus_ ? 112 : 96);
    uint32_t rva = U32(directory + 8);  // entry 1: the import table
    for (uint32_t entry = Offset(rva); U32(entry + 12) != 0; entry += 20) {
      std::string name(&bytes_[Offset(U32(entry + 12))]);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      names.insert(name);
    }
    return names;
  }

 private:
  uint16_t U16(size_t at) const {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes_.at(at)) |
                                 static_cast<uint8_t>(bytes_.at(at + 1)) << 8);
  }
  uint32_t U32(size_t at) const { return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16; }
  uint32_t Offset(uint32_t rva) const {
    for (uint32_t i = 0; i < section_count_; ++i) {
      uint32_t section = sections_ + 40 * i;
      uint32_t start = U32(section + 12), size = U32(section + 8);
      if (rva >= start && rva < start + size) return rva - start + U32(section + 20);
    }
    ADD_FAILURE() << "RVA outside every section";
    return 0;
  }

  std::vector<char> bytes_;
  uint32_t pe_, optional_, sections_, section_count_;
  bool pe32_plus_;
};

TEST(ExecutableTest, IsAGuiProgramThatImportsOnlySystemLibraries) {
  PeFile exe(Target::Get().program);
  ASSERT_TRUE(exe.valid());
  EXPECT_EQ(exe.subsystem(), 2);  // IMAGE_SUBSYSTEM_WINDOWS_GUI: no console window
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll",
                                        "ntdll.dll"};
  std::set<std::string> imports = exe.imports();
  EXPECT_FALSE(imports.empty());
  for (const std::string& name : imports) {
    EXPECT_TRUE(system.count(name) == 1) << name << " is not a system library";
  }
}

TEST(ExecutableTest, StandInExportsPlainNames) {
  // The 32-bit convention decorates names (_OpenAduDevice@4); the maker's library does not.
  PeFile library(Target::Get().library);
  ASSERT_TRUE(library.valid());
  EXPECT_EQ(library.exports(),
            (std::set<std::string>{"CloseAduDevice", "OpenAduDevice", "WriteAduDevice"}));
}

}  // namespace
}  // namespace portpulse::testing
