/*
 * Checks the JSON side of the configuration: the writers are held to exact expected text, the
 * readers to tables of accepted and rejected input. Small helpers build nearly valid records from
 * one valid base, so a case differs from it in the one point under test. Text goes through
 * parse_app_config, and where a parsed nlohmann value can carry the same input, read_app_config
 * must give the same verdict and the same record. The last tests join both sides: what is written
 * must read back equal, also for records that survive random damage. Random input comes from fixed
 * seeds, so a failure repeats on the next run.
 */
#include "config/config.h"
#include "default_config_json.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace tidora::config
{
namespace
{
using nlohmann::json;

// What the writer makes of the default record, byte for byte.
const char* const GOLDEN_DEFAULT = DEFAULT_CONFIG_JSON;

// A record that strains the writer and the readers: characters that need escapes, an empty map
// key, an empty list, and window values at the ends of their integer ranges.
AppConfig rich_config()
{
    AppConfig c;
    // The second tab holds a quote, a backslash, a tab, a line feed and two other control
    // characters, each needing an escape, and a slash that must stay bare.
    c.tabs = {
        {"tab-desktop", "桌面", "C:\\Users\\测试\\Desktop"},
        {"t\"2\"", "a/b\\c\td\n\x01\x1f", "D:\\"},
    };
    c.active_tab_id = "t\"2\"";
    c.opacity = 0.61f;
    c.icon_size = 72;
    c.drop_mode = DropMode::shortcut;
    c.sort_mode = SortMode::type;
    c.window_mode = WindowMode::pinned;
    c.locked = true;
    c.custom_orders = {{"c:/users/测试/desktop", {"b.txt", "a.txt", "文件夹"}}, {"", {}}, {"d:/", {"\\"}}};
    // The lowest 32-bit int is written as a subtraction because 2147483648 alone does not fit an
    // int.
    c.window_x = -2147483647 - 1;
    c.window_y = 2147483647;
    c.window_width = 4294967295u;
    // Zero is a stored value here, not an absent one: it must come back as 0 and not as null.
    c.window_height = 0;
    return c;
}

TEST(ConfigWrite, DefaultRecordIsByteForByteTheStoredForm)
{
    // With no folder resolved there are no tabs, so the active tab id is the empty string.
    const AppConfig c = default_config_for(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(app_config_to_pretty_json(c), GOLDEN_DEFAULT);
    EXPECT_EQ(app_config_to_json(c), R"({"tabs":[],"activeTabId":"","opacity":0.42,"iconSize":44,)"
                                     R"("dropMode":"smart","sortMode":"name","windowMode":"desktop",)"
                                     R"("locked":false,"customOrders":{},"windowX":null,"windowY":null,)"
                                     R"("windowWidth":476,"windowHeight":680})");
}

TEST(ConfigWrite, NestedLayout)
{
    AppConfig c = default_config_for(std::nullopt, std::nullopt, "C:\\下载");
    // The keys go in as k, e and must come out as e, k: the map is sorted by key, so the text does
    // not depend on insertion order. The empty list must stay on one line as [] even in the pretty
    // form.
    c.custom_orders = {{"k", {"x", "y"}}, {"e", {}}};
    c.window_x = -5;
    c.window_y = 7;
    EXPECT_EQ(app_config_to_pretty_json(c), R"({
  "tabs": [
    {
      "id": "tab-downloads",
      "name": "下载",
      "path": "C:\\下载"
    }
  ],
  "activeTabId": "tab-downloads",
  "opacity": 0.42,
  "iconSize": 44,
  "dropMode": "smart",
  "sortMode": "name",
  "windowMode": "desktop",
  "locked": false,
  "customOrders": {
    "e": [],
    "k": [
      "x",
      "y"
    ]
  },
  "windowX": -5,
  "windowY": 7,
  "windowWidth": 476,
  "windowHeight": 680
})");
    // rfind with position 0 can match only at the start, so this compares a prefix without
    // searching the rest.
    EXPECT_EQ(app_config_to_json(c).rfind(R"({"tabs":[{"id":"tab-downloads","name":"下载","path":"C:\\下载"}],"a)", 0),
              0u);
}

// The paths are taken as given, so plain letters will do. A folder that does not resolve leaves no
// gap: its tab is dropped, the others keep their order, and the first one left becomes the active
// tab.
TEST(ConfigWrite, DefaultTabsFollowTheFoldersThatResolve)
{
    const AppConfig all = default_config_for("A", "B", "C");
    ASSERT_EQ(all.tabs.size(), 3u);
    EXPECT_EQ(all.tabs[0], (TabItem{"tab-desktop", "桌面", "A"}));
    EXPECT_EQ(all.tabs[1], (TabItem{"tab-documents", "文档", "B"}));
    EXPECT_EQ(all.tabs[2], (TabItem{"tab-downloads", "下载", "C"}));
    EXPECT_EQ(all.active_tab_id, "tab-desktop");

    const AppConfig downloads = default_config_for(std::nullopt, std::nullopt, "C");
    ASSERT_EQ(downloads.tabs.size(), 1u);
    EXPECT_EQ(downloads.tabs[0].id, "tab-downloads");
    EXPECT_EQ(downloads.active_tab_id, "tab-downloads");
}

TEST(ConfigWrite, Strings)
{
    const struct
    {
        // A string_view with an explicit length is what lets a case hold a NUL; a plain C string
        // would end there.
        std::string_view text;
        const char* json;
    } cases[] = {
        {"", R"("")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"C:\\a/b", R"("C:\\a/b")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string_view("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"桌面 é \xF0\x9F\x98\x80", "\"桌面 é \xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_string(c.text), c.json) << c.json;
    EXPECT_EQ(window_mode_to_json(WindowMode::pinned), "\"pinned\"");

    // Long runs are scanned a word at a time: every character that needs
    // escaping, and its near misses, at every place in a word and across two.
    const std::string_view specials[] = {"\"", "\\", std::string_view("\0", 1), "\x1f", "\n"};
    // Each miss sits beside a special character or differs from one in the top bit: 0x20 follows
    // the last control character, # (0x23) follows the quote (0x22), [ and ] enclose the backslash
    // (0x5C), and 0xA2 and 0xDC are the quote and the backslash with the top bit set. A word-wide
    // test that loses a carry or ignores the top bit would escape them. Some are not valid UTF-8
    // alone, and json_string must still copy them unchanged.
    const std::string_view misses[] = {"\x20", "#", "[", "]", "\x7f", "\xA2", "\xDC", "\xC2\xA0"};
    // Offsets 0 to 19 go through every place in an 8-byte word at least twice, and the 24 letters
    // appended after the character keep the text long enough for further whole words to follow it.
    for (std::size_t at = 0; at < 20; ++at)
    {
        for (std::string_view special : specials)
        {
            const std::string escaped = json_string(special); // short: the plain loop
            std::string text(at, 'a'), json = "\"" + text;
            text.append(special).append(24, 'b');
            // Drops the quotes around the short result to get the bare escape: for a line feed,
            // escaped has four characters, and the two from index 1 are the backslash and the n.
            json.append(escaped, 1, escaped.size() - 2).append(24, 'b').append(1, '"');
            EXPECT_EQ(json_string(text), json) << "at " << at;
        }
        for (std::string_view miss : misses)
        {
            std::string text(at, 'a');
            text.append(miss).append(24, 'b');
            std::string json(1, '"');
            json.append(text).append(1, '"');
            EXPECT_EQ(json_string(text), json) << "at " << at;
        }
    }
}

// The table pins where the notation changes: 1e12 is still written out in digits and 1e13 is not,
// 1e-6 is written out and 1e-7 is not. Whole numbers keep a ".0", negative zero keeps its sign,
// and infinities and NaN become null because JSON has no number for them.
TEST(ConfigWrite, FloatsInRyuForm)
{
    const struct
    {
        float value;
        const char* text;
    } cases[] = {
        {0.42f, "0.42"},
        {0.61f, "0.61"},
        {1.0f, "1.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {-1.5f, "-1.5"},
        {100.0f, "100.0"},
        {16777216.0f, "16777216.0"},
        {123456.78f, "123456.78"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {1.5e13f, "1.5e13"},
        {0.001f, "0.001"},
        {1e-6f, "0.000001"},
        {1.25e-6f, "0.00000125"},
        {1e-7f, "1e-7"},
        {1.25e-7f, "1.25e-7"},
        {FLT_MAX, "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_float(c.value), c.text) << c.text;
}

TEST(ConfigWrite, FloatsReadBackAsTheSameFloat)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i)
    {
        // Random bit patterns, rather than random values, reach all magnitudes, both signs and the
        // denormals. About one pattern in 256 has the exponent of an infinity or a NaN and is
        // skipped below.
        const std::uint32_t bits = rng();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v))
            continue;
        const std::string text = json_float(v);
        // from_chars leaves its target alone when it fails, so a text it cannot read shows up as a
        // zero that does not match the bits.
        float back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        std::uint32_t back_bits;
        std::memcpy(&back_bits, &back, sizeof back);
        // Bits are compared because 0.0 == -0.0 holds for floats, and a lost sign would pass
        // unseen.
        ASSERT_EQ(back_bits, bits) << text;
        ASSERT_TRUE(json::accept(text)) << text;
    }
}

// ---- Reading ----

// The six required members, the value of `key` replaced by `value`.
std::string replacing(std::string_view key, std::string_view value)
{
    // These are the keys without which a record is refused; the other seven may be left out.
    const std::pair<std::string_view, std::string_view> members[] = {
        {"tabs", "[]"},           {"activeTabId", "\"a\""},      {"opacity", "0.42"}, {"dropMode", "\"smart\""},
        {"sortMode", "\"name\""}, {"windowMode", "\"desktop\""},
    };
    std::string s = "{";
    for (const auto& [k, v] : members)
    {
        if (s.size() > 1)
            s += ',';
        s += '"';
        s += k;
        s += "\":";
        // The value is pasted in as raw JSON, so a string must bring its own quotes. A key that
        // matches none of the six changes nothing and gives the plain valid record, so a misspelt
        // key in a case tests nothing.
        s += k == key ? value : v;
    }
    return s += '}';
}

// The six required members followed by `members` (",\"key\":value...").
std::string with(std::string_view members)
{
    // An empty key matches no member, so this is the unchanged base; its closing brace is then
    // taken off to make room. The text passed in must start with its own comma, and an empty one
    // gives the base back.
    std::string s = replacing({}, {});
    s.pop_back();
    s += members;
    return s += '}';
}

// A record in its array form, where position takes the place of the key. The count must not exceed
// 14, the number of values listed; 13 is a whole record, 12 lacks the window height and 14 has one
// element too many.
std::string array_form(std::size_t count)
{
    // In order: tabs, active tab, opacity, icon size, drop mode, sort mode, window mode, locked,
    // custom orders, then window x, y, width and height. ValuesAsWritten relies on these values;
    // the last one, 3, belongs to no field.
    const char* values[] = {"[]",    "\"a\"", "1",  "44",   "\"copy\"", "\"type\"", "\"pinned\"",
                            "false", "{}",    "-1", "null", "1",        "2",        "3"};
    std::string s = "[";
    for (std::size_t i = 0; i < count; ++i)
    {
        if (i > 0)
            s += ',';
        s += values[i];
    }
    return s += ']';
}

// Puts nested arrays under an unknown key: deep(2) adds "x":[[]]. The value is skipped, yet its
// depth still counts against the limit.
std::string deep(int levels)
{
    return with(",\"x\":" + std::string(levels, '[') + std::string(levels, ']'));
}

// One input and the expected verdict.
struct ReadCase
{
    const char* what;
    // A std::string rather than a C string, since one of the cases contains a NUL.
    std::string text;
    // Only a part of the message has to match, so a case can name just the field or the phrase
    // that matters.
    const char* error; // nullptr: the text reads
    // Such inputs are lost or stopped on the way to a value: a nlohmann object keeps one member
    // per key, so duplicates vanish; json::parse skips a byte-order mark; and it throws on bad
    // syntax or on 1e400.
    bool text_only;    // a parsed value cannot carry this input
};

// Some rules are easiest to see in pairs. An optional key may be absent, but null is accepted only
// for the window fields. A repeated known key is an error even with equal values, while repeated
// unknown keys and repeated keys inside customOrders are not. Missing fields are reported in
// record order, so a text lacking activeTabId and windowMode names the first. Integer fields
// refuse 44.0 and 4e1 although both are whole numbers.
const ReadCase READ_CASES[] = {
    {"empty object", "{}", "missing field `tabs`", false},
    {"first missing in order", R"({"tabs":[],"opacity":1,"dropMode":"smart","sortMode":"name"})",
     "missing field `activeTabId`", false},
    {"opacity missing", R"({"tabs":[],"activeTabId":"","dropMode":"smart","sortMode":"name","windowMode":"pinned"})",
     "missing field `opacity`", false},
    {"required only", with(""), nullptr, false},
    {"all keys",
     with(R"(,"iconSize":28,"locked":true,"customOrders":{"k":["a"]},"windowX":-1,)"
          R"("windowY":null,"windowWidth":0,"windowHeight":4294967295)"),
     nullptr, false},
    {"iconSize null", with(R"(,"iconSize":null)"), "iconSize", false},
    {"locked null", with(R"(,"locked":null)"), "locked", false},
    {"customOrders null", with(R"(,"customOrders":null)"), "customOrders", false},
    {"windowX null", with(R"(,"windowX":null)"), nullptr, false},
    {"tabs null", replacing("tabs", "null"), "tabs", false},
    {"letter case of a name", replacing("windowMode", R"("Pinned")"),
     "unknown variant `Pinned`, expected `desktop` or `pinned`", false},
    {"letter case of a key",
     R"({"Tabs":[],"activeTabId":"","opacity":1,"dropMode":"smart","sortMode":"name","windowMode":"pinned"})",
     "missing field `tabs`", false},
    {"one-member object",
     R"({"tabs":[],"activeTabId":"","opacity":1,"dropMode":{"copy":null},"sortMode":{"modified":null},"windowMode":{"pinned":null}})",
     nullptr, false},
    {"variant object with a value", replacing("windowMode", R"({"pinned":1})"), "windowMode", false},
    {"variant object with two members", replacing("windowMode", R"({"desktop":null,"pinned":null})"), "single key",
     false},
    {"variant object twice the same", replacing("windowMode", R"({"pinned":null,"pinned":null})"), "single key", true},
    {"empty variant object", replacing("windowMode", R"({})"), "single key", false},
    {"variant as a number", replacing("dropMode", "1"), "enum DropMode", false},
    {"unknown key skipped", with(R"(,"extra":{"a":[1,2.5,{"b":null}],"c":"d"},"x":true)"), nullptr, false},
    {"unknown key twice", with(R"(,"extra":1,"extra":2)"), nullptr, true},
    {"unknown key with a bad value", with(R"(,"extra":[1,])"), "syntax error", true},
    {"known key twice, equal values", with(R"(,"opacity":0.42)"), "duplicate field `opacity`", true},
    {"optional key twice", with(R"(,"locked":false,"locked":false)"), "duplicate field `locked`", true},
    {"customOrders: later member wins", with(R"(,"customOrders":{"k":["a"],"k":["b"]})"), nullptr, true},
    {"customOrders with a number", with(R"(,"customOrders":{"k":["a",1]})"), "customOrders", false},
    {"customOrders value not a list", with(R"(,"customOrders":{"k":"a"})"), "customOrders", false},
    {"array of 13", array_form(13), nullptr, false},
    {"array of 12", array_form(12), "invalid length 12, expected struct AppConfig with 13 elements", false},
    {"array of 14", array_form(14), "invalid length 14", false},
    {"empty array", "[]", "struct AppConfig with 13 elements", false},
    {"iconSize 0", with(R"(,"iconSize":0)"), nullptr, false},
    {"opacity string", replacing("opacity", R"("1")"), "opacity", false},
    {"opacity beyond float", replacing("opacity", "1e39"), "opacity", false},
    {"opacity beyond double", replacing("opacity", "1e400"), "1e400", true},
    {"opacity at the float's edge", replacing("opacity", "-3.4028235e38"), nullptr, false},
    {"iconSize 44.0", with(R"(,"iconSize":44.0)"), "iconSize", false},
    {"iconSize 4e1", with(R"(,"iconSize":4e1)"), "iconSize", false},
    {"iconSize -1", with(R"(,"iconSize":-1)"), "iconSize", false},
    {"iconSize 2^32", with(R"(,"iconSize":4294967296)"), "iconSize", false},
    {"iconSize 2^64", with(R"(,"iconSize":18446744073709551616)"), "iconSize", false},
    {"iconSize text", with(R"(,"iconSize":"44")"), "iconSize", false},
    {"windowX lowest", with(R"(,"windowX":-2147483648)"), nullptr, false},
    {"windowX below", with(R"(,"windowX":-2147483649)"), "windowX", false},
    {"windowY above", with(R"(,"windowY":2147483648)"), "windowY", false},
    {"windowWidth 1.5", with(R"(,"windowWidth":1.5)"), "windowWidth", false},
    {"locked as text", with(R"(,"locked":"true")"), "locked", false},
    {"line feed after", with("") + "\n", nullptr, false},
    {"blanks after", with("") + " \t\r\n ", nullptr, false},
    {"blanks before", " \n" + with(""), nullptr, false},
    {"form feed after", with("") + "\f", "syntax error", true},
    {"second object", with("") + with(""), "syntax error", true},
    {"letter after", with("") + "x", "syntax error", true},
    {"NUL after", with("") + std::string(1, '\0'), "syntax error", true},
    {"byte-order mark", "\xEF\xBB\xBF" + with(""), "byte-order mark", true},
    {"empty text", "", "syntax error", true},
    {"truncated", with("").substr(0, 30), "syntax error", true},
    {"not UTF-8", with(",\"x\":\"\xC3\x28\""), "syntax error", true},
    {"lone surrogate escape", with(R"(,"x":"\ud800")"), "surrogate", true},
    {"top-level string", R"("tabs")", "struct AppConfig", false},
    {"top-level null", "null", "struct AppConfig", false},
    {"tab as array", replacing("tabs", R"([["i","n","p"]])"), nullptr, false},
    {"tab array of 2", replacing("tabs", R"([["i","n"]])"), "invalid length 2, expected struct TabItem with 3 elements",
     false},
    {"tab array of 4", replacing("tabs", R"([["i","n","p","q"]])"), "struct TabItem with 3 elements", false},
    {"tab without path", replacing("tabs", R"([{"id":"i","name":"n"}])"), "missing field `path`", false},
    {"tab without id and name", replacing("tabs", R"([{"path":"p"}])"), "missing field `id`", false},
    {"tab key twice", replacing("tabs", R"([{"id":"i","id":"i","name":"n","path":"p"}])"), "duplicate field `id`",
     true},
    {"tab with another key", replacing("tabs", R"([{"id":"i","name":"n","path":"p","icon":[1]}])"), nullptr, false},
    {"tab id a number", replacing("tabs", R"([{"id":1,"name":"n","path":"p"}])"), "id", false},
    {"tab a string", replacing("tabs", R"(["p"])"), "struct TabItem", false},
    {"deep unknown value", deep(100), nullptr, false},
    {"too deep", deep(200), "recursion limit", false},
};

TEST(ConfigRead, Cases)
{
    for (const ReadCase& c : READ_CASES)
    {
        // Puts the name of the case into each failure message; without it a failure in the loop
        // would not tell which input caused it.
        SCOPED_TRACE(c.what);
        const Result<AppConfig> r = parse_app_config(c.text);
        if (c.error)
        {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        }
        else
        {
            EXPECT_TRUE(r.ok()) << r.error();
        }
        // Must come before json::parse, which throws on many of these texts and would end the
        // test.
        if (c.text_only)
            continue;
        // The reader of parsed values holds to the same rules.
        const json value = json::parse(c.text);
        const Result<AppConfig> v = read_app_config(value);
        // Both readers must agree before the results are compared. The depth limit is part of
        // this: json::parse accepts 200 levels, so read_app_config has to refuse them itself.
        ASSERT_EQ(v.ok(), r.ok()) << (v.ok() ? r.error() : v.error());
        if (v.ok())
            EXPECT_EQ(*v, *r);
        else
            EXPECT_NE(v.error().find(c.error), std::string::npos) << v.error();
    }
}

TEST(ConfigRead, MissingOptionalKeysTakeTheirDefaults)
{
    const Result<AppConfig> r = parse_app_config(with(""));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->active_tab_id, "a");
    EXPECT_EQ(r->icon_size, 44u);
    EXPECT_FALSE(r->locked);
    EXPECT_TRUE(r->custom_orders.empty());
    // Missing window fields stay empty; they do not take the 476 by 680 that default_config_for
    // fills in. Each term tests presence, not value, so a stored 0 would count as present.
    EXPECT_FALSE(r->window_x || r->window_y || r->window_width || r->window_height);
}

TEST(ConfigRead, ValuesAsWritten)
{
    const Result<AppConfig> a = parse_app_config(array_form(13));
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->opacity, 1.0f);
    EXPECT_EQ(a->icon_size, 44u);
    EXPECT_EQ(a->drop_mode, DropMode::copy);
    EXPECT_EQ(a->sort_mode, SortMode::type);
    EXPECT_EQ(a->window_mode, WindowMode::pinned);
    EXPECT_EQ(a->window_x, -1);
    EXPECT_EQ(a->window_y, std::nullopt);
    EXPECT_EQ(a->window_width, 1u);
    EXPECT_EQ(a->window_height, 2u);
    // The input has the integer 1 for the opacity; once read it is a float, so it is written as
    // 1.0.
    EXPECT_NE(app_config_to_json(*a).find(R"("opacity":1.0,)"), std::string::npos);

    // The second "k" replaces the first list and does not add to it: the result is b, c without a.
    const Result<AppConfig> orders = parse_app_config(with(R"(,"customOrders":{"k":["a"],"j":[],"k":["b","c"]})"));
    ASSERT_TRUE(orders.ok()) << orders.error();
    EXPECT_EQ(orders->custom_orders, (std::map<std::string, std::vector<std::string>>{{"j", {}}, {"k", {"b", "c"}}}));

    // The window mode is given as an object with one null member, which means the same as the
    // plain string. The unknown "x" is accepted here and must be gone from the written text.
    const Result<AppConfig> pinned = parse_app_config(
        R"({"tabs":[],"activeTabId":"","opacity":0.61,"dropMode":"smart","sortMode":"name","windowMode":{"pinned":null},"x":1})");
    ASSERT_TRUE(pinned.ok()) << pinned.error();
    EXPECT_EQ(pinned->window_mode, WindowMode::pinned);
    const std::string written = app_config_to_pretty_json(*pinned);
    EXPECT_NE(written.find("\"opacity\": 0.61,"), std::string::npos);
    // The quotes are part of the search, so keys such as windowX cannot match.
    EXPECT_EQ(written.find("\"x\""), std::string::npos);

    // This number is slightly above the largest float, about 3.40282347e38, but by less than half
    // a step, so it rounds down to it. A plain comparison with FLT_MAX before rounding would
    // refuse it, while 1e39 in the cases above really is out of range.
    const Result<AppConfig> max = parse_app_config(
        R"({"tabs":[],"activeTabId":"","opacity":3.40282356e38,"dropMode":"smart","sortMode":"name","windowMode":"desktop"})");
    ASSERT_TRUE(max.ok()) << max.error();
    EXPECT_EQ(max->opacity, FLT_MAX); // rounds to the nearest float, not to infinity
}

TEST(ConfigRead, RoundTrips)
{
    AppConfig empty = default_config_for(std::nullopt, std::nullopt, std::nullopt);
    AppConfig rich = rich_config();
    // Combinations the other two lack: an opacity written with an exponent, a window y without an
    // x, and an active tab id that names no tab. The readers do not check that id against the
    // tabs, so the record must still come back equal.
    AppConfig odd = rich;
    odd.opacity = 1e-7f;
    odd.window_x.reset();
    odd.tabs.clear();
    for (const AppConfig* c : {&empty, &rich, &odd})
    {
        for (const std::string& text : {app_config_to_json(*c), app_config_to_pretty_json(*c)})
        {
            const Result<AppConfig> r = parse_app_config(text);
            ASSERT_TRUE(r.ok()) << r.error() << "\n" << text;
            EXPECT_EQ(*r, *c) << text;
            const Result<AppConfig> v = read_app_config(json::parse(text));
            ASSERT_TRUE(v.ok()) << v.error();
            EXPECT_EQ(*v, *c);
        }
    }
    const std::string pretty = app_config_to_pretty_json(rich);
    EXPECT_NE(pretty.find(R"("name": "桌面")"), std::string::npos);
    EXPECT_NE(pretty.find(R"("path": "C:\\Users\\测试\\Desktop")"), std::string::npos);
    EXPECT_NE(pretty.find(R"("name": "a/b\\c\td\n\u0001\u001f")"), std::string::npos);
}

// Returns a marker when the read succeeded, so a case that should have failed gives a plain
// mismatch instead of asking a good result for its error.
template <class T> std::string error_of(const Result<T>& r)
{
    return r.ok() ? std::string("<read>") : r.error();
}

TEST(ConfigRead, Enumerations)
{
    EXPECT_EQ(*parse_window_mode(R"("pinned")"), WindowMode::pinned);
    EXPECT_EQ(*parse_sort_mode(R"({"modified":null})"), SortMode::modified);
    // Blanks around the value are allowed, as around a whole record.
    EXPECT_EQ(*parse_drop_mode(" \"shortcut\"\n"), DropMode::shortcut);
    EXPECT_EQ(*read_window_mode(json("desktop")), WindowMode::desktop);
    // nlohmann turns a braced list of pairs that start with a string into an object, so this is
    // {"type":null} and not an array.
    EXPECT_EQ(*read_sort_mode(json{{"type", nullptr}}), SortMode::type);
    EXPECT_EQ(*read_drop_mode(json("move")), DropMode::move);

    // Unlike in the table of records, the expected text must stand at the very start of the
    // message; more may follow it.
    const struct
    {
        std::string error;
        const char* expected;
    } failures[] = {
        {error_of(parse_window_mode(R"("Pinned")")), "unknown variant `Pinned`, expected `desktop` or `pinned`"},
        {error_of(read_sort_mode(json("size"))), "unknown variant `size`, expected one of `name`, `modified`, `type`"},
        {error_of(read_drop_mode(json{{"link", nullptr}})),
         "unknown variant `link`, expected one of `smart`, `move`, `copy`, `shortcut`"},
        {error_of(read_drop_mode(json(nullptr))), "invalid type: null, expected enum DropMode"},
        {error_of(read_window_mode(json(1))), "invalid type: integer `1`, expected enum WindowMode"},
        {error_of(read_sort_mode(json{{"name", 1}})), "invalid type: integer `1`, expected unit variant"},
        {error_of(parse_sort_mode(R"({"name":null,"name":null})")),
         "invalid value: map, expected map with a single key"},
        {error_of(parse_window_mode("\xEF\xBB\xBF\"pinned\"")), "parse error at line 1, column 1"},
    };
    for (const auto& f : failures)
        EXPECT_EQ(f.error.find(f.expected), 0u) << f.error;
    // The name functions give the bare word, whereas window_mode_to_json adds the JSON quotes.
    EXPECT_EQ(drop_mode_name(DropMode::shortcut), "shortcut");
    EXPECT_EQ(sort_mode_name(SortMode::modified), "modified");
    EXPECT_EQ(window_mode_name(WindowMode::desktop), "desktop");
}

// Mutated records (bytes flipped, inserted or dropped, texts cut short,
// members repeated) give an error or a record, and a record read is one that
// survives its own round trip.
TEST(ConfigRead, MutatedInputNeverBreaksTheReader)
{
    // Pretty, compact and array forms are all damaged, so edits fall on line breaks and indents as
    // well as on keys and bare positions.
    const std::string seeds[] = {app_config_to_pretty_json(rich_config()), app_config_to_json(rich_config()),
                                 array_form(13), GOLDEN_DEFAULT};
    // Mostly characters with a meaning in JSON, so that an insertion often leaves something nearly
    // valid, plus a NUL, the bytes of a byte-order mark and bytes that break UTF-8.
    const char alphabet[] = "{}[],:\"\\ 0123456789.eE-+tfnul\x00\xEF\xBB\xBF\xC3\xFF";
    std::mt19937 rng(20261218);
    int read = 0;
    for (int i = 0; i < 6000; ++i)
    {
        std::string text = seeds[rng() % std::size(seeds)];
        const int edits = 1 + static_cast<int>(rng() % 3);
        // An edit can empty the text, and the next one would then take a remainder by zero.
        for (int e = 0; e < edits && !text.empty(); ++e)
        {
            const std::size_t at = rng() % text.size();
            switch (rng() % 5)
            {
            case 0:
                text[at] = static_cast<char>(text[at] ^ (1u << (rng() % 8)));
                break;
            case 1:
                // sizeof counts the terminator, which the -1 leaves out; the NUL inside the
                // alphabet can still be drawn.
                text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                break;
            case 2:
                // erase stops at the end of the string, so a count that reaches past it does no
                // harm.
                text.erase(at, 1 + rng() % 8);
                break;
            case 3:
                text.resize(at);
                break;
            case 4: {
                // Repeat a member: copy the text from one comma to the next.
                const std::size_t from = text.find(',', at);
                // With no first comma both are npos and nothing is inserted. In
                // {"a":1,"b":2,"c":3} with at 0, the piece copied is ,"b":2 and the key b then
                // appears twice.
                const std::size_t to = from == std::string::npos ? from : text.find(',', from + 1);
                if (to != std::string::npos)
                    text.insert(to, text.substr(from, to - from));
                break;
            }
            }
        }
        const Result<AppConfig> r = parse_app_config(text);
        if (!r.ok())
        {
            ASSERT_FALSE(r.error().empty());
            continue;
        }
        ++read;
        // Equality after one more write and read shows that the accepted record holds only values
        // the writer can express and the reader takes back.
        const Result<AppConfig> again = parse_app_config(app_config_to_pretty_json(*r));
        ASSERT_TRUE(again.ok()) << again.error() << "\n" << text;
        ASSERT_EQ(*again, *r) << text;
    }
    // If every mutation were refused, the round trip above would never have run and the test would
    // pass without checking it.
    EXPECT_GT(read, 0);
}
} // namespace
} // namespace tidora::config
