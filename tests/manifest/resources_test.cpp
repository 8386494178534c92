// The resources that Tidora.exe itself carries, read back from the built file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace
{
// Tidora.exe is built in the build tree's root; tests run from their own folder.
std::wstring exe_path()
{
    // The folder comes from the running test's own path, not from the working directory, so the
    // result doesn't depend on where the test was started.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir = self;
    for (int up = 0; up < 3; ++up)
    {
        // The first pass cuts the test's file name and the next two climb one folder each. A test
        // at C:\b\tests\manifest\t.exe looks in C:\b\tests\manifest, then C:\b\tests, then C:\b.
        dir = dir.substr(0, dir.find_last_of(L"\\/"));
        std::wstring candidate = dir + L"\\" + TIDORA_EXE;
        if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES)
            return candidate;
    }
    return {};
}

// Loads the program once for the suite and shares the handle among the tests that read resources.
class Resources : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // Both flags map the file for reading resources only: none of its code runs and its
        // imports aren't resolved.
        module_ =
            LoadLibraryExW(exe_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    static void TearDownTestSuite()
    {
        if (module_)
            FreeLibrary(module_);
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // module_ without checking it.
        ASSERT_NE(module_, nullptr) << "cannot load Tidora.exe as a data file";
    }

    // The bytes of a resource in US English, or empty.
    static std::span<const std::uint8_t> bytes(LPCWSTR type, LPCWSTR name)
    {
        // This language pair is 1 << 10 | 9 = 1033, the last part of the keys that on_language
        // builds.
        HRSRC found = FindResourceExW(module_, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        if (!found)
            return {};
        HGLOBAL loaded = LoadResource(module_, found);
        auto* data = static_cast<const std::uint8_t*>(LockResource(loaded));
        // The span points into the mapped module and owns nothing, so it must not be used after
        // TearDownTestSuite frees the library.
        return data ? std::span(data, SizeofResource(module_, found)) : std::span<const std::uint8_t>{};
    }

    static inline HMODULE module_ = nullptr;
};

std::wstring resource_id(LPCWSTR id)
{
    // Resource types and names are either strings or small integers stored in the pointer itself.
    // An integer must not be read as a string, so MAKEINTRESOURCEW(1) becomes "1".
    return IS_INTRESOURCE(id) ? std::to_wstring(reinterpret_cast<ULONG_PTR>(id)) : std::wstring(id);
}

BOOL CALLBACK on_language(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context)
{
    // The context is the address of the caller's set, handed down unchanged through on_type and
    // on_name. Version resource 1 in US English is recorded as "16/1/1033".
    reinterpret_cast<std::set<std::wstring>*>(context)->insert(resource_id(type) + L"/" + resource_id(name) + L"/" +
                                                               std::to_wstring(language));
    // TRUE keeps the enumeration going; FALSE would stop it at the first entry.
    return TRUE;
}
BOOL CALLBACK on_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context)
{
    EnumResourceLanguagesW(module, type, name, on_language, context);
    return TRUE;
}
BOOL CALLBACK on_type(HMODULE module, LPWSTR type, LONG_PTR context)
{
    EnumResourceNamesW(module, type, on_name, context);
    return TRUE;
}

// Reads a little-endian word: the bytes B0 04 give 0x04B0. The caller must make sure that at + 1
// lies within the span.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at)
{
    return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
// PNG stores its numbers with the high byte first, unlike the Windows structures, so the image
// fields need this reader: 00 00 01 00 is 256.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// One node of a version resource: key, value and children.
struct VersionNode
{
    std::wstring key;
    // 1 marks a text value, 0 a binary one; parse_version needs it to work out the value's size.
    std::uint16_t type = 0;
    std::vector<std::uint8_t> value;
    std::vector<VersionNode> children;

    std::wstring text() const
    {
        // The value is kept as raw bytes, two to a UTF-16 unit. Trailing terminators and padding
        // are dropped so that the result compares equal to a plain literal.
        std::wstring s(reinterpret_cast<const wchar_t*>(value.data()), value.size() / 2);
        while (!s.empty() && s.back() == L'\0')
            s.pop_back();
        return s;
    }
};

std::size_t align4(std::size_t n)
{
    // Rounds up to a multiple of four and leaves a multiple as it is: 38 gives 40, and 40 stays
    // 40.
    return (n + 3) & ~std::size_t{3};
}

// Reads the node at offset `at` and, by recursion, its children. Offsets count from the start of
// the block, because the padding is aligned to that and not to the node. For the root, the
// 15-letter key ends at 36, its terminator at 38, the value starts at 40, and its 52 bytes put the
// first child at 92.
VersionNode parse_version(std::span<const std::uint8_t> b, std::size_t at)
{
    VersionNode node;
    const std::size_t length = u16(b, at);
    const std::size_t value_length = u16(b, at + 2);
    node.type = u16(b, at + 4);
    std::size_t p = at + 6;
    for (; u16(b, p) != 0; p += 2)
        node.key.push_back(static_cast<wchar_t>(u16(b, p)));
    p = align4(p + 2);
    // Text values state their length in characters, binary ones in bytes: a text length of 6 takes
    // 12 bytes.
    const std::size_t value_bytes = node.type == 1 ? value_length * 2 : value_length;
    node.value.assign(b.begin() + p, b.begin() + p + value_bytes);
    p = align4(p + value_bytes);
    // A leaf has nothing left after its value. Alignment may even carry p past the node's end,
    // which is why the test is "less than".
    while (p < at + length)
    {
        node.children.push_back(parse_version(b, p));
        // A child's length leaves out the padding behind it, so the next sibling starts at the
        // next multiple of four.
        p = align4(p + u16(b, p));
    }
    return node;
}
} // namespace

TEST_F(Resources, ExactlyTheProgramsResourcesInUsEnglish)
{
    std::set<std::wstring> found;
    EnumResourceTypesW(module_, on_type, reinterpret_cast<LONG_PTR>(&found));
    // Types 3, 14, 16 and 24 are icon, icon group, version and manifest. The whole sets are
    // compared, so an additional resource or language fails as well as an absent one.
    const std::set<std::wstring> expected = {L"3/1/1033", L"14/32512/1033", L"16/1/1033", L"24/1/1033"};
    EXPECT_EQ(found, expected);
}

TEST_F(Resources, VersionBlock)
{
    const auto block = bytes(RT_VERSION, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(block.empty());
    const VersionNode root = parse_version(block, 0);
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");

    // The copy below reads a whole structure, so the size must be right before it.
    ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, root.value.data(), sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00000001u); // 0.1
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00000000u); // .0.0
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00000001u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00000000u);
    EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, 0x40004u);
    EXPECT_EQ(fixed.dwFileType, 1u);
    EXPECT_EQ(fixed.dwFileSubtype, 0u);
    EXPECT_EQ(fixed.dwFileDateMS, 0u);
    EXPECT_EQ(fixed.dwFileDateLS, 0u);

    ASSERT_EQ(root.children.size(), 2u);
    const VersionNode& strings = root.children[0];
    EXPECT_EQ(strings.key, L"StringFileInfo");
    ASSERT_EQ(strings.children.size(), 1u);
    EXPECT_EQ(strings.children[0].key, L"000004b0");
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    for (const VersionNode& entry : strings.children[0].children)
        entries.emplace_back(entry.key, entry.text());
    // A vector, not a map, so the order of the entries is checked too.
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"CompanyName", L"tidora"}, {L"FileDescription", L"Tidora"}, {L"FileVersion", L"0.1.0"},
        {L"ProductName", L"Tidora"}, {L"ProductVersion", L"0.1.0"},
    };
    EXPECT_EQ(entries, expected);

    const VersionNode& vars = root.children[1];
    EXPECT_EQ(vars.key, L"VarFileInfo");
    ASSERT_EQ(vars.children.size(), 1u);
    EXPECT_EQ(vars.children[0].key, L"Translation");
    // Two little-endian words, 0x0000 and 0x04B0: the same pair that the string table's key spells
    // as "000004b0".
    EXPECT_EQ(vars.children[0].value, (std::vector<std::uint8_t>{0x00, 0x00, 0xB0, 0x04}));
}

TEST_F(Resources, IconGroupWithOne256PixelPng)
{
    const auto group = bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
    // A 6-byte header and one 14-byte entry. The fixed offsets below rely on this size.
    ASSERT_EQ(group.size(), 6u + 14u);
    EXPECT_EQ(u16(group, 0), 0);   // reserved
    EXPECT_EQ(u16(group, 2), 1);   // icon
    EXPECT_EQ(u16(group, 4), 1);   // one entry
    // Width and height are single bytes that can't hold 256, so the format writes it as 0.
    EXPECT_EQ(group[6], 0);        // width 256
    EXPECT_EQ(group[7], 0);        // height 256
    EXPECT_EQ(group[8], 0);        // colour count
    EXPECT_EQ(u16(group, 10), 1);  // planes
    EXPECT_EQ(u16(group, 12), 32); // bits per pixel
    EXPECT_EQ(u16(group, 18), 1);  // image id

    const auto image = bytes(RT_ICON, MAKEINTRESOURCEW(1));
    EXPECT_EQ(u32(group, 14), image.size());
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, which covers each fixed
    // offset read below.
    ASSERT_GE(image.size(), 33u);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), image.begin()));
    EXPECT_EQ(std::string(image.begin() + 12, image.begin() + 16), "IHDR");
    EXPECT_EQ(be32(image, 16), 256u); // width
    EXPECT_EQ(be32(image, 20), 256u); // height
    EXPECT_EQ(image[24], 8);          // bit depth
    EXPECT_EQ(image[25], 6);          // RGBA
    EXPECT_EQ(image[28], 0);          // not interlaced

    // The committed artwork, byte for byte.
    std::ifstream png(ICON_PNG, std::ios::binary);
    // A file that can't be opened gives an empty vector, which then differs from the image and
    // fails the test.
    const std::vector<std::uint8_t> committed{std::istreambuf_iterator<char>(png), {}};
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.end()), committed);
}

TEST_F(Resources, ManifestRequestsOnlyCommonControls6)
{
    const auto data = bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(data.empty());
    const std::string xml(data.begin(), data.end());
    EXPECT_NE(xml.find("xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\""), std::string::npos);
    EXPECT_NE(xml.find("<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
                       "version=\"6.0.0.0\" processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" "
                       "language=\"*\" />"),
              std::string::npos);
    // One identity in all means that the manifest names the common controls and has no identity
    // for the program itself.
    std::size_t identities = 0;
    for (std::size_t at = xml.find("<assemblyIdentity"); at != std::string::npos;
         at = xml.find("<assemblyIdentity", at + 1))
        ++identities;
    EXPECT_EQ(identities, 1u);
    for (const char* absent :
         {"dpiAware", "dpiAwareness", "trustInfo", "requestedExecutionLevel", "compatibility", "supportedOS"})
        EXPECT_EQ(xml.find(absent), std::string::npos) << absent;
}

TEST(Executable, GuiSubsystemWithOneMebibyteStack)
{
    std::ifstream in(std::filesystem::path(exe_path()), std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(file.size(), 0x400u);
    const std::span<const std::uint8_t> b(file);
    const std::uint32_t pe = u32(b, 0x3C);
    ASSERT_EQ(u32(b, pe), 0x00004550u); // "PE\0\0"
    EXPECT_EQ(u16(b, pe + 4), IMAGE_FILE_MACHINE_AMD64);
    // The optional header follows the 4-byte signature and the 20-byte file header.
    const std::size_t optional = pe + 24;
    // The offsets below are those of the 64-bit header, so the magic number must be confirmed
    // first.
    ASSERT_EQ(u16(b, optional), IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(u16(b, optional + offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem)), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(u32(b, optional + offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfStackReserve)), 1024u * 1024u);
}
