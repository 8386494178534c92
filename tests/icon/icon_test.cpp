#include "win32/icon/icon.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "text/text.h"
#include "win32/win32.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace
{
using namespace tidora;
using namespace tidora::icon;
namespace fs = std::filesystem;

constexpr std::string_view PREFIX = "data:image/png;base64,";

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder : public tidora::test_support::ScratchFolder
{
  public:
    TempFolder() : ScratchFolder(L"icon")
    {
    }
    std::wstring file(const std::wstring& name) const
    {
        const fs::path p = path() / name;
        // The content is a single byte even for names ending in .exe, so such a file holds no icon
        // of its own.
        std::ofstream(p) << "x";
        return p.wstring();
    }
    std::wstring folder(const std::wstring& name) const
    {
        const fs::path p = path() / name;
        fs::create_directories(p);
        return p.wstring();
    }
};

// Collects 6 bits per character and emits a byte whenever 8 are ready. For "Zg==", Z is 25 and g
// is 32, so bits is 25 * 64 + 32 = 1632 with 12 bits held; shifting right by 4 gives 102, the
// letter f. The 4 bits left over are padding and are dropped at the "=".
std::string unbase64(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    // Old bits may run off the top unharmed: at most 12 low bits are in use at a time, and the
    // mask removes the rest.
    unsigned bits = 0;
    int count = 0;
    for (char c : text)
    {
        if (c == '=')
            break;
        const int v = value(c);
        if (v < 0)
            throw std::runtime_error("not base64");
        bits = bits << 6 | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Four bytes per pixel in the order R, G, B, A, top row first. It stays empty with size 0 when
// decoding fails.
struct Image
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// Decodes a data URL; fails the test when it is not an RGBA PNG in standard
// base64 with padding.
Image decode(const std::string& url)
{
    Image image;
    EXPECT_EQ(url.substr(0, PREFIX.size()), PREFIX);
    const std::string b64 = url.substr(PREFIX.size());
    EXPECT_EQ(b64.size() % 4, 0u);
    EXPECT_EQ(b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    const std::string png = unbase64(b64);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
    EXPECT_EQ(png[24], 8) << "8 bits per channel";
    int channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()),
                              &image.width, &image.height, &channels, 4);
    EXPECT_NE(pixels, nullptr);
    if (pixels)
    {
        image.rgba.assign(pixels, pixels + std::size_t{4} * image.width * image.height);
        stbi_image_free(pixels);
    }
    return image;
}

TEST(IconKey, Table)
{
    struct Case
    {
        std::wstring path;
        bool is_dir;
        std::string key;
    } cases[] = {
        {L"C:\\A\\notes.txt", false, "ext:txt"},
        {L"D:\\B\\NOTES.TXT", false, "ext:txt"},
        {L"C:\\x\\archive.tar.GZ", false, "ext:gz"},
        {L"C:/x/Ärger.DOCX", false, "ext:docx"},
        {L"C:\\x\\b.ÄBΣ", false, "ext:äbς"},
        {L"C:\\Tools\\App.EXE", false, "file:c:\\tools\\app.exe"},
        {L"C:\\Tools\\Other.exe", false, "file:c:\\tools\\other.exe"},
        {L"C:\\x\\Run.appref-ms", false, "file:c:\\x\\run.appref-ms"},
        {L"C:\\x\\Setup.Msi", false, "file:c:\\x\\setup.msi"},
        {L"C:\\x\\Report.LNK", false, "file:c:\\x\\report.lnk"},
        {L"C:\\x\\site.url", false, "file:c:\\x\\site.url"},
        {L"C:\\x\\app.ico", false, "file:c:\\x\\app.ico"},
        {L"C:\\x\\README", false, "file:c:\\x\\readme"},
        {L"C:\\x\\.gitignore", false, "file:c:\\x\\.gitignore"},
        {L"C:\\x\\ends.", false, "file:c:\\x\\ends."},
        {L"C:\\x.d\\Makefile", false, "file:c:\\x.d\\makefile"},
        {L"C:\\x\\a.\xD800", false, "file:c:\\x\\a.\xEF\xBF\xBD"},
        {L"C:\\Data\\Pics", true, "dir:c:\\data\\pics"},
        {L"c:\\data\\pics", true, "dir:c:\\data\\pics"},
        {L"C:\\Data\\photo.jpg", true, "dir:c:\\data\\photo.jpg"},
        {L"C:\\\x0130stanbul", true, "dir:c:\\i\xCC\x87stanbul"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(icon_key(c.path, c.is_dir), c.key) << text::utf16_to_utf8(c.path);
        // The listing hands in the extension it has lower-cased already.
        const std::wstring_view name = std::wstring_view(c.path).substr(c.path.find_last_of(L"\\/") + 1);
        EXPECT_EQ(icon_key(c.path, c.is_dir, c.is_dir ? "" : lower_extension(name)), c.key)
            << text::utf16_to_utf8(c.path);
    }
}

TEST(IconBase64, Rfc4648Vectors)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(text::base64(in), out);
}

// Each test gets a new cache, so its counts start at zero, and COM is initialised before the shell
// is asked for icons.
class ShellIcons : public ::testing::Test
{
  protected:
    win32::ComApartment com_;
    TempFolder temp_;
    IconCache cache_;
};

TEST_F(ShellIcons, FilesAndFoldersGiveValidPngs)
{
    for (const auto& [path, is_dir] : {std::pair{temp_.file(L"a.txt"), false}, std::pair{temp_.folder(L"Sub"), true},
                                       std::pair{temp_.file(L"tool.exe"), false}})
    {
        const auto url = get_file_icon(cache_, path, is_dir);
        ASSERT_TRUE(url) << text::utf16_to_utf8(path);
        const Image image = decode(*url);
        EXPECT_EQ(image.width, 48);
        EXPECT_EQ(image.height, 48);
    }
}

TEST_F(ShellIcons, CacheServesOneExtractionPerKey)
{
    // A second folder proves that an extension key does not depend on where the file lies.
    TempFolder other;
    const auto first = get_file_icon(cache_, temp_.file(L"one.txt"), false);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache_.extraction_count(), 1u);
    EXPECT_EQ(get_file_icon(cache_, other.file(L"TWO.TXT"), false), first);
    EXPECT_EQ(cache_.extraction_count(), 1u) << "same extension: no shell call";

    const std::wstring dir = temp_.folder(L"Pics");
    ASSERT_TRUE(get_file_icon(cache_, dir, true));
    std::wstring upper = dir;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(towupper(c));
    ASSERT_TRUE(get_file_icon(cache_, upper, true));
    EXPECT_EQ(cache_.extraction_count(), 2u) << "folder keys ignore letter case";

    ASSERT_TRUE(get_file_icon(cache_, temp_.file(L"a.exe"), false));
    ASSERT_TRUE(get_file_icon(cache_, temp_.file(L"b.exe"), false));
    ASSERT_TRUE(get_file_icon(cache_, temp_.file(L"LICENSE"), false));
    // One for .txt, one for the folder, and one each for a.exe, b.exe and LICENSE, which do not
    // share keys.
    EXPECT_EQ(cache_.extraction_count(), 5u) << "per-file icons";
    EXPECT_EQ(cache_.size(), 5u);

    // Refreshing empties the cache but does not reset the extraction counter, so the next request
    // moves it from 5 to 6.
    refresh_icons(cache_);
    EXPECT_EQ(cache_.size(), 0u);
    ASSERT_TRUE(get_file_icon(cache_, other.file(L"TWO.TXT"), false));
    EXPECT_EQ(cache_.extraction_count(), 6u) << "emptied cache extracts again";
}

TEST_F(ShellIcons, NoIconIsNotCached)
{
    // The parent folder "gone" is never created, so the shell has nothing to look at. The
    // extraction counter counts attempts, which is how two failures give 2 while the cache stays
    // empty. Storing a failure would block the icon for all later .bin files, as they share a key.
    const std::wstring missing = (fs::path(temp_.folder(L"x")) / L"gone" / L"missing.bin").wstring();
    EXPECT_FALSE(get_file_icon(cache_, missing, false));
    EXPECT_FALSE(get_file_icon(cache_, missing, false));
    EXPECT_EQ(cache_.extraction_count(), 2u) << "a failed extraction is tried again";
    EXPECT_EQ(cache_.size(), 0u);
}

TEST(CachedTypeIcon, OnlyATypesCachedIconServes)
{
    IconCache cache;
    const DataUrl txt = std::make_shared<const std::string>("data:image/png;base64,dA==");
    const DataUrl own = std::make_shared<const std::string>("data:image/png;base64,bw==");
    cache.store("ext:txt", txt);
    cache.store("file:c:\\a\\victim.", own);
    cache.store("dir:c:\\a\\photos.", own);
    const std::pair<std::string, DataUrl> cases[] = {
        {"ext:txt", txt},
        {"ext:doc", nullptr},
        {"file:c:\\a\\victim.", nullptr},
        {"dir:c:\\a\\photos.", nullptr},
    };
    for (const auto& [key, url] : cases)
        EXPECT_EQ(cached_type_icon(cache, key), url) << key;
    EXPECT_EQ(cache.extraction_count(), 0u);
}

// A 2 x 2 icon from a 32-bit colour bitmap with the given B, G, R, A pixels
// and a mask whose set bits (white) mark transparent pixels.
win32::UniqueHicon make_icon(const std::vector<std::uint32_t>& bgra, const unsigned char mask_rows[2])
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 2;
    // A negative height stores the top row first, so the pixels can be listed in reading order.
    info.bmiHeader.biHeight = -2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    win32::UniqueHbitmap color(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!color)
        return {};
    // Copies exactly four pixels of 4 bytes, so the caller must pass at least four values. Rows of
    // 8 bytes need no padding.
    std::memcpy(bits, bgra.data(), 16);
    // GDI may batch its calls, so flushing keeps them in order with direct writes to the bitmap's
    // memory.
    GdiFlush();
    // On a little-endian machine the given byte comes first in each word, so its bit 7 is the left
    // pixel.
    const WORD mask_bits[2] = {static_cast<WORD>(mask_rows[0]), static_cast<WORD>(mask_rows[1])}; // word-aligned rows
    win32::UniqueHbitmap mask(CreateBitmap(2, 2, 1, 1, mask_bits));
    // TRUE asks for an icon rather than a cursor. CreateIconIndirect copies both bitmaps, so they
    // can be freed when this function returns.
    ICONINFO icon_info{TRUE, 0, 0, mask.get(), color.get()};
    return win32::UniqueHicon(CreateIconIndirect(&icon_info));
}

TEST(IconPixels, ZeroAlphaTakesTransparencyFromMask)
{
    // Row 0: mask white then black; row 1: black then white (bit 7 is the first pixel).
    const unsigned char mask_rows[2] = {0x80, 0x40};
    // All four alpha bytes are zero, which counts as an image without alpha. The value 0x00112233
    // lies in memory as 33 22 11 00, that is B, G, R, A, and comes out as 11 22 33. Its mask bit
    // is set, so its alpha is 0; the next pixel's bit is clear, so it gets FF.
    const auto icon = make_icon({0x00112233, 0x00445566, 0x00778899, 0x00AABBCC}, mask_rows);
    ASSERT_TRUE(icon);
    const auto url = icon_to_data_url(icon.get());
    ASSERT_TRUE(url);
    const Image image = decode(*url);
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 2);
    const std::vector<unsigned char> expected = {0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0xFF,
                                                 0x77, 0x88, 0x99, 0xFF, 0xAA, 0xBB, 0xCC, 0x00};
    EXPECT_EQ(image.rgba, expected);
}

TEST(IconPixels, OwnAlphaIsKeptExactly)
{
    const unsigned char mask_rows[2] = {0xC0, 0xC0}; // all white: would make everything transparent
    // Non-zero alpha values switch the mask off for the whole image, so 0x80, 0x00, 0xFF and 0x01
    // come through unchanged. The colours are not scaled by alpha either: the pixel with alpha
    // 0x01 keeps AA BB CC.
    const auto icon = make_icon({0x80112233, 0x00445566, 0xFF778899, 0x01AABBCC}, mask_rows);
    ASSERT_TRUE(icon);
    const auto url = icon_to_data_url(icon.get());
    ASSERT_TRUE(url);
    const Image image = decode(*url);
    const std::vector<unsigned char> expected = {0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66, 0x00,
                                                 0x77, 0x88, 0x99, 0xFF, 0xAA, 0xBB, 0xCC, 0x01};
    EXPECT_EQ(image.rgba, expected);
}
} // namespace
