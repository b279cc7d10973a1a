// pixmill-plugin-names: gives a linked plug-in its decorated export names.
//
// The host program looks plug-in exports up by names such as
// "?LibFreeImage@@YGHPAUTImageContainer@@@Z". Every ELF linker reads "@@" in
// an object file's symbol as a symbol version, so a plug-in cannot define
// those names directly (and assemblers refuse the '?'): PluginApi.h
// defines them as "__pixmill_decorated_" + the name without '?', with '$'
// in place of '@'; the plug-in is linked with the SysV hash table only
// (-Wl,--hash-style=sysv), and this program, run on the linked file,
// rewrites every such dynamic symbol name to "?" + the name with '@' for
// '$' (shorter, so it fits where the old one was) and rebuilds the hash
// table for the new names. Usage: pixmill-plugin-names FILE.so
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t ElfHash(const char* name) {
  std::uint32_t h = 0;
  for (auto p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    h = (h << 4) + *p;
    const std::uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

int Fail(const std::string& file, const char* why) {
  std::fprintf(stderr, "pixmill-plugin-names: %s: %s\n", file.c_str(), why);
  return 1;
}

template <class T>
bool Inside(const std::vector<char>& data, std::uint64_t offset, std::uint64_t count = 1) {
  return offset <= data.size() && count <= (data.size() - offset) / sizeof(T);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pixmill-plugin-names FILE.so\n");
    return 2;
  }
  const std::string file = argv[1];
  std::vector<char> data;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Fail(file, "cannot read");
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (!Inside<Elf64_Ehdr>(data, 0) || std::memcmp(data.data(), ELFMAG, SELFMAG) != 0 ||
      data[EI_CLASS] != ELFCLASS64)
    return Fail(file, "not a 64-bit ELF file");
  Elf64_Ehdr header;
  std::memcpy(&header, data.data(), sizeof header);
  if (!Inside<Elf64_Shdr>(data, header.e_shoff, header.e_shnum)) return Fail(file, "bad section table");
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), data.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));

  const Elf64_Shdr* dynsym = nullptr;
  const Elf64_Shdr* hash = nullptr;
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type == SHT_DYNSYM) dynsym = &s;
    if (s.sh_type == SHT_HASH) hash = &s;
    if (s.sh_type == SHT_GNU_HASH) return Fail(file, "has a GNU hash table; link with -Wl,--hash-style=sysv");
  }
  if (!dynsym || !hash || dynsym->sh_link >= sections.size()) return Fail(file, "no dynamic symbols or hash table");
  const Elf64_Shdr& dynstr = sections[dynsym->sh_link];
  const std::uint64_t symbolCount = dynsym->sh_size / sizeof(Elf64_Sym);
  if (!Inside<Elf64_Sym>(data, dynsym->sh_offset, symbolCount) || !Inside<char>(data, dynstr.sh_offset, dynstr.sh_size))
    return Fail(file, "bad dynamic symbol table");

  auto nameOf = [&](std::uint64_t index) -> char* {
    Elf64_Sym symbol;
    std::memcpy(&symbol, data.data() + dynsym->sh_offset + index * sizeof(Elf64_Sym), sizeof symbol);
    if (symbol.st_name >= dynstr.sh_size) return nullptr;
    char* name = data.data() + dynstr.sh_offset + symbol.st_name;
    if (!std::memchr(name, 0, dynstr.sh_size - symbol.st_name)) return nullptr;
    return name;
  };
  int renamed = 0;
  for (std::uint64_t i = 1; i < symbolCount; ++i) {
    char* name = nameOf(i);
    if (!name) return Fail(file, "bad symbol name");
    if (name[0] == '?') ++renamed;  // named on an earlier run
    static constexpr char prefix[] = "__pixmill_decorated_";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) continue;
    std::string real = "?" + std::string(name + sizeof prefix - 1);
    for (char& c : real)
      if (c == '$') c = '@';
    std::memcpy(name, real.c_str(), real.size() + 1);
    ++renamed;
  }

  // The SysV hash table: nbucket, nchain, buckets, chains (32-bit words).
  if (!Inside<std::uint32_t>(data, hash->sh_offset, 2)) return Fail(file, "bad hash table");
  std::uint32_t counts[2];
  std::memcpy(counts, data.data() + hash->sh_offset, sizeof counts);
  const std::uint32_t buckets = counts[0], chains = counts[1];
  if (buckets == 0 || chains != symbolCount || !Inside<std::uint32_t>(data, hash->sh_offset, 2ull + buckets + chains))
    return Fail(file, "bad hash table");
  std::vector<std::uint32_t> table(2ull + buckets + chains, 0);
  table[0] = buckets;
  table[1] = chains;
  std::uint32_t* bucket = table.data() + 2;
  std::uint32_t* chain = bucket + buckets;
  for (std::uint32_t i = 1; i < chains; ++i) {
    const std::uint32_t h = ElfHash(nameOf(i)) % buckets;
    chain[i] = bucket[h];
    bucket[h] = i;
  }
  std::memcpy(data.data() + hash->sh_offset, table.data(), table.size() * sizeof(std::uint32_t));

  // Written in place, so the file keeps its mode.
  {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return Fail(file, "cannot write");
  }
  if (renamed == 0) return Fail(file, "exports no decorated name");
  return 0;
}
