// The numbered service functions as the shipped library exports them: the server links exactly
// these names, so the library's dynamic symbol table is read and compared with the list.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

template <class T> bool ReadAt(const std::vector<char>& file, size_t offset, T& out)
{
    // The bounds test compares the bytes left after the offset with the size of T rather than
    // adding the offset to that size, so a huge offset from a broken header cannot wrap around and
    // pass.
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

// The names of the global symbols the library defines in its dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The whole library is read into memory; a missing file gives an empty vector, the header read
    // then fails, and an empty set comes back, which the test's ASSERT_FALSE reports.
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    Elf64_Ehdr header;
    if (!ReadAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!ReadAt(file, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i]))
            return names;
    }
    for (const Elf64_Shdr& table : sections) {
        // The sh_link of a dynamic symbol table gives the index of its string table; a link
        // outside the section list skips that table.
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[table.sh_link];
        for (size_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            // Undefined entries (names the library imports), local bindings and name offsets
            // beyond the string table are skipped, so only names the library itself offers are
            // kept.
            if (!ReadAt(file, table.sh_offset + at, symbol) || symbol.st_shndx == SHN_UNDEF ||
                ELF64_ST_BIND(symbol.st_info) == STB_LOCAL || symbol.st_name >= strings.sh_size)
                continue;
            const char* name = file.data() + strings.sh_offset + symbol.st_name;
            // strnlen stops at the end of the string table, so a name without a terminator is cut
            // there.
            names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
        }
    }
    return names;
}

bool IsNumbered(const std::string& name)
{
    // Only "_" followed by one or more digits counts: "_116" passes, while "_" alone and "_1a" do
    // not.
    return name.size() > 1 && name[0] == '_' && name.find_first_not_of("0123456789", 1) == std::string::npos;
}

TEST(ServiceEntry, LibraryExportsExactlyTheNumberedServices)
{
    std::set<std::string> expected;
    // The expected set is _0 to _21 (22 names), _23, _100 to _114 (15 names) and _116, which makes
    // the 39 checked below.
    for (int n = 0; n <= 21; ++n)
        expected.insert("_" + std::to_string(n));
    expected.insert("_23");
    for (int n = 100; n <= 114; ++n)
        expected.insert("_" + std::to_string(n));
    expected.insert("_116");
    ASSERT_EQ(expected.size(), 39u);

    std::set<std::string> symbols = DefinedDynamicSymbols(ORBK_QUILLMOOR_LIBRARY);
    ASSERT_FALSE(symbols.empty()) << "no dynamic symbols read from " << ORBK_QUILLMOOR_LIBRARY;
    std::set<std::string> numbered;
    for (const std::string& name : symbols) {
        if (IsNumbered(name))
            numbered.insert(name);
    }
    // Exports that are not numbered are ignored, but a numbered name that is missing or extra
    // fails.
    EXPECT_EQ(numbered, expected);
}

}  // namespace
