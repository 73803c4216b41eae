#pragma once

// The headers of a PE file, just enough for the tests to read what the executable tells Windows:
// its subsystem and versions, its flags, the libraries and functions it imports, its resources.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace portpulse::testing {

class PeFile {
 public:
  explicit PeFile(const std::filesystem::path& path) {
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
  /// The oldest Windows the loader is told the program runs on, and its subsystem's.
  std::pair<int, int> os_version() const { return {U16(optional_ + 40), U16(optional_ + 42)}; }
  std::pair<int, int> subsystem_version() const {
    return {U16(optional_ + 48), U16(optional_ + 50)};
  }
  uint16_t dll_characteristics() const { return U16(optional_ + 70); }
  uint32_t time_stamp() const { return U32(pe_ + 8); }

  std::set<std::string> exports() const {
    std::set<std::string> names;
    uint32_t table = Offset(DataDirectory(kExportTable));
    uint32_t count = U32(table + 24);
    uint32_t name_pointers = Offset(U32(table + 32));
    for (uint32_t i = 0; i < count; ++i) {
      names.insert(&bytes_[Offset(U32(name_pointers + 4 * i))]);
    }
    return names;
  }

  /// The functions imported from each library (its name in lower case).
  std::map<std::string, std::set<std::string>> imported_functions() const {
    std::map<std::string, std::set<std::string>> functions;
    for (uint32_t entry = Offset(DataDirectory(kImportTable)); U32(entry + 12) != 0; entry += 20) {
      std::string library(&bytes_[Offset(U32(entry + 12))]);
      for (char& c : library) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      functions[library];  // a library imported for nothing still counts
      uint32_t lookup = Offset(U32(entry) != 0 ? U32(entry) : U32(entry + 16));
      for (;; lookup += pe32_plus_ ? 8 : 4) {
        uint64_t thunk = pe32_plus_ ? U32(lookup) | uint64_t{U32(lookup + 4)} << 32 : U32(lookup);
        if (thunk == 0) break;
        bool by_ordinal = (thunk >> (pe32_plus_ ? 63 : 31)) & 1;
        functions[library].insert(by_ordinal ? "#" + std::to_string(thunk & 0xffff)
                                             : &bytes_[Offset(static_cast<uint32_t>(thunk)) + 2]);
      }
    }
    return functions;
  }

  /// The bytes of resource `type`/`id` (its first language), or nothing.
  std::string resource(uint32_t type, uint32_t id) const {
    uint32_t root_rva = DataDirectory(kResourceTable);
    if (root_rva == 0) return "";
    uint32_t root = Offset(root_rva);
    // Each level is a directory whose entries lead, by id, to the next level.
    auto find = [&](uint32_t table, uint32_t wanted, bool any) -> uint32_t {
      uint32_t named = U16(table + 12), ids = U16(table + 14);
      for (uint32_t i = 0; i < named + ids; ++i) {
        uint32_t entry = table + 16 + 8 * i;
        if (any || U32(entry) == wanted) return U32(entry + 4);
      }
      return 0;
    };
    uint32_t types = find(root, type, false);
    if (types == 0) return "";
    uint32_t names = find(root + (types & 0x7fffffff), id, false);
    if (names == 0) return "";
    uint32_t language = find(root + (names & 0x7fffffff), 0, true);
    if (language == 0 || (language & 0x80000000) != 0) return "";
    uint32_t data = root + language;
    return std::string(&bytes_[Offset(U32(data))], U32(data + 4));
  }

  /// The libraries imported (their names in lower case).
  std::set<std::string> imports() const {
    std::set<std::string> names;
    for (const auto& [library, functions] : imported_functions()) names.insert(library);
    return names;
  }

 private:
  static constexpr int kExportTable = 0;
  static constexpr int kImportTable = 1;
  static constexpr int kResourceTable = 2;

  // The RVA that entry `index` of the optional header's data directories gives.
  uint32_t DataDirectory(int index) const {
    return U32(optional_ + (pe32_plus_ ? 112 : 96) + 8 * index);
  }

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

}  // namespace portpulse::testing
