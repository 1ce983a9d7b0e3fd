// Function names from an ELF file's symbol table, signal-safe (see elf_function_names.h).
#include "shared/platform/elf_function_names.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Turns offsets in an ELF file into function names, using only system calls on the file and fixed
// buffers. Each offset is first translated to a virtual address through the loadable segments; one
// pass over the symbol table then matches all addresses, and the names are read last from the
// string table. The working arrays are static, so calls must not overlap.
constexpr int kMaxQueries = 64;
constexpr int kSymbolsPerRead = 256;

// Fills the whole buffer or fails: short reads are continued, and reaching the end of the file
// early counts as failure.
bool ReadAt(int descriptor, void* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(descriptor, static_cast<char*>(buffer) + done, size - done,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The virtual address that a file offset is loaded at, by the loadable segments; false
// when no segment holds the offset.
bool VirtualAddressOf(int descriptor, const Elf64_Ehdr& header, uint64_t fileOffset,
                      uint64_t* address) {
  if (header.e_phentsize != sizeof(Elf64_Phdr)) return false;
  for (int index = 0; index < header.e_phnum; index++) {
    Elf64_Phdr segment;
    if (!ReadAt(descriptor, &segment, sizeof segment,
                header.e_phoff + static_cast<uint64_t>(index) * sizeof segment)) {
      return false;
    }
    // Comparing by subtraction cannot overflow as offset plus size could. With p_offset 0x1000,
    // p_filesz 0x500 and p_vaddr 0x2000, file offset 0x1234 gives 0x2234.
    if (segment.p_type == PT_LOAD && fileOffset >= segment.p_offset &&
        fileOffset - segment.p_offset < segment.p_filesz) {
      *address = fileOffset - segment.p_offset + segment.p_vaddr;
      return true;
    }
  }
  return false;
}

// The symbol table of the given type and its string table; false when there is none.
bool FindSymbolTable(int descriptor, const Elf64_Ehdr& header, uint32_t type, Elf64_Shdr* symbols,
                     Elf64_Shdr* strings) {
  if (header.e_shentsize != sizeof(Elf64_Shdr)) return false;
  for (int index = 0; index < header.e_shnum; index++) {
    if (!ReadAt(descriptor, symbols, sizeof *symbols,
                header.e_shoff + static_cast<uint64_t>(index) * sizeof *symbols)) {
      return false;
    }
    if (symbols->sh_type != type || symbols->sh_entsize != sizeof(Elf64_Sym)) continue;
    // Section 0 is the reserved null section, so a link to it names no string table.
    if (symbols->sh_link == 0 || symbols->sh_link >= header.e_shnum) return false;
    return ReadAt(descriptor, strings, sizeof *strings,
                  header.e_shoff + static_cast<uint64_t>(symbols->sh_link) * sizeof *strings);
  }
  return false;
}

bool IsFunction(const Elf64_Sym& symbol) {
  const unsigned type = ELF64_ST_TYPE(symbol.st_info);
  // Undefined symbols are imports without code here, and a symbol of size 0 covers no address.
  return (type == STT_FUNC || type == STT_GNU_IFUNC) && symbol.st_shndx != SHN_UNDEF &&
         symbol.st_size > 0;
}

}  // namespace

void NameElfFunctions(const char* path, ElfFunctionQuery* queries, int count) {
  if (path == nullptr || queries == nullptr || count <= 0) return;
  if (count > kMaxQueries) count = kMaxQueries;
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return;
  // Static storage keeps the symbol batch, 256 entries of 24 bytes, off the small alternate signal
  // stack.
  static uint64_t wanted[kMaxQueries];   // the looked-up virtual address, per query
  static bool located[kMaxQueries];      // the query's offset lies in a loaded segment
  static uint32_t nameOffset[kMaxQueries];
  static uint64_t start[kMaxQueries];
  static Elf64_Sym symbols[kSymbolsPerRead];
  Elf64_Ehdr header;
  Elf64_Shdr symbolSection;
  Elf64_Shdr stringSection;
  // The full table is tried first because it also lists local functions; a stripped file still has
  // its dynamic symbols.
  if (!ReadAt(descriptor, &header, sizeof header, 0) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      (!FindSymbolTable(descriptor, header, SHT_SYMTAB, &symbolSection, &stringSection) &&
       !FindSymbolTable(descriptor, header, SHT_DYNSYM, &symbolSection, &stringSection))) {
    close(descriptor);
    return;
  }
  for (int index = 0; index < count; index++) {
    located[index] = VirtualAddressOf(descriptor, header, queries[index].fileOffset, &wanted[index]);
    // A call may be the last instruction of its function, so its return address can belong to the
    // next one. For a function at 0x1000 of size 0x20, return address 0x1020 is looked up as
    // 0x101F.
    if (located[index] && queries[index].returnAddress && wanted[index] > 0) wanted[index]--;
    queries[index].found = false;
  }
  const uint64_t total = symbolSection.sh_size / sizeof(Elf64_Sym);
  for (uint64_t first = 0; first < total; first += kSymbolsPerRead) {
    // The last batch may be shorter: 600 symbols are read as 256, 256 and 88.
    const uint64_t batch = total - first < kSymbolsPerRead ? total - first : kSymbolsPerRead;
    if (!ReadAt(descriptor, symbols, batch * sizeof(Elf64_Sym),
                symbolSection.sh_offset + first * sizeof(Elf64_Sym))) {
      // Matches found in earlier batches are still named.
      break;
    }
    for (uint64_t item = 0; item < batch; item++) {
      const Elf64_Sym& symbol = symbols[item];
      if (!IsFunction(symbol)) continue;
      for (int index = 0; index < count; index++) {
        // The first symbol covering an address wins. Testing for an address below the symbol first
        // keeps the unsigned subtraction from wrapping.
        if (!located[index] || queries[index].found || wanted[index] < symbol.st_value ||
            wanted[index] - symbol.st_value >= symbol.st_size) {
          continue;
        }
        queries[index].found = true;
        nameOffset[index] = symbol.st_name;
        start[index] = symbol.st_value;
      }
    }
  }
  for (int index = 0; index < count; index++) {
    ElfFunctionQuery& query = queries[index];
    if (!query.found) continue;
    // The distance counts from the address itself, not from the byte looked up.
    query.distance = wanted[index] - start[index] + (query.returnAddress ? 1 : 0);
    std::memset(query.name, 0, sizeof query.name);
    // A name offset outside the string table leaves nothing to read, and the query ends as not
    // found.
    const uint64_t available =
        nameOffset[index] < stringSection.sh_size ? stringSection.sh_size - nameOffset[index] : 0;
    const size_t length = available < sizeof query.name - 1 ? available : sizeof query.name - 1;
    // A name shorter than the window ends at its terminator; pread may stop at the file's end.
    if (length == 0 || pread(descriptor, query.name, length,
                             static_cast<off_t>(stringSection.sh_offset + nameOffset[index])) <= 0) {
      query.found = false;
      continue;
    }
    query.name[sizeof query.name - 1] = 0;
    // An empty name is no use to the caller, so it counts as not found.
    if (query.name[0] == 0) query.found = false;
  }
  close(descriptor);
}
