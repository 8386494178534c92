/*
 * Builds test inputs from a seed: constant tables are cut into views, a seeded generator picks
 * among them, and the picks are appended until the string reaches the requested size, which the
 * result then has exactly. The script text comes from a small recursive grammar, the other texts
 * from loops over sentences, and the random bytes straight from the generator. Each public
 * function makes its own generator, so calls share no state and may come in any order. Within a
 * call the draws follow one another on one engine, so adding or removing a draw, or editing a
 * table, changes the bytes that follow.
 */
#include "corpus.h"

#include <random>
#include <string_view>
#include <vector>

namespace tidora::brotli_corpus
{
namespace
{
// std::mt19937's output is fixed by the standard; its distributions are not.
class Random
{
  public:
    explicit Random(uint32_t seed) : engine_(seed)
    {
    }
    uint32_t below(uint32_t n)
    {
        // The remainder lies in 0 to n - 1, so n must not be 0.
        return static_cast<uint32_t>(engine_() % n);
    }
    // Small indices far more often than large ones, as word frequencies go.
    uint32_t skewed(uint32_t n)
    {
        // The engine gives at most 2^32 - 1, so u stays below 1 and the index below n.
        double u = static_cast<double>(engine_()) / 4294967296.0;
        // Cubing pulls values towards 0: u = 0.5 becomes 0.125, so with n = 1000 half of the draws
        // land below 125. An n of 0 gives 0, which is no valid index into an empty table.
        return static_cast<uint32_t>(u * u * u * n);
    }

  private:
    std::mt19937 engine_;
};

// The views point into the storage behind `text`, which must outlive them; the tables passed here
// are constants with static lifetime.
std::vector<std::string_view> split(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
        {
            // The last word has no space after it. Setting start to one past this end then
            // finishes the loop.
            end = text.size();
        }
        // Two spaces in a row, or one at the front, give end == start and add no empty word.
        if (end > start)
        {
            words.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

// Ordered roughly by frequency.
constexpr std::string_view ENGLISH_WORDS =
    "the of and to a in is that for it as was with be by on not he this are or his from at which but have an "
    "they you were her she there one all we their been has would when who will more no if out so what up said "
    "its about than into them can only other time new some could these two may first then do any like my now "
    "over such our man me even most made after also did many before must through back years where much your way "
    "well down should because each just those people how too little state good very make world still own see "
    "men work long get here between both life being under never day same another know while last might us great "
    "old year off come since against go came right used take three place himself around however home small found "
    "thought went say part once general high upon school every keep does got united left number course war until "
    "always away something fact though water less public put think almost hand enough far took head yet "
    "government system better set told nothing night end why called didn't eyes find going look asked later "
    "knew point next program city business give group toward young days let room president side social given "
    "present several order national possible rather second face per among form important often things looked "
    "early white case john become large big need four within felt along children saw best church ever least "
    "power development light thing seemed family interest want members mind country area others done turned "
    "although open problem free sense service began help means whole field window folder desktop panel tiles "
    "icons shortcut settings configuration recycle explorer drag drop rename order layer tray startup";

// There are no separators, as utf8_chars cuts this into characters. They are drawn with skewed(),
// so a character's place decides how often it turns up.
constexpr std::string_view CJK_CHARS =
    "的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小么心多天而能"
    "好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知民样现分将外但身些与高意进"
    "把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新什打便位因重被走电四第门相次东政海口使"
    "教西再平真听世气信北少关并内加化由却代军产入先山五太水万市眼体别处总才场师书比住员九笑性通目华报立马命张活难神数件"
    "安表原车白应路期叫死常提感金何更反合放做系计或司利受光王果亲界及今京务制解各任至清物台象记边共风战干接它许八特觉望"
    "文件夹桌面图标设置窗口拖放重命名回收站打开资源管理器层级固定底部锁定透明度大小排序修改时间类型";

// Drawn with below(), so each entry is equally likely and the order carries no weight.
constexpr std::string_view CJK_WORDS =
    "我们 他们 已经 没有 自己 时候 现在 什么 可以 这个 一个 知道 因为 所以 但是 如果 "
    "文件 文件夹 桌面 设置 窗口 图标 重命名 回收站 打开 排序 透明度";

// The one-character names stand first, and skewed() picks them in more than half of the draws,
// which gives the text its minified look.
constexpr std::string_view SCRIPT_NAMES =
    "e t n r i o l s u a c f p d h m g v y b x k w _ $ createElement useState useEffect useRef useMemo "
    "useCallback props children className onClick onContextMenu onDragStart onDragOver onDrop style value "
    "length push map filter forEach indexOf slice splice concat join split replace toLowerCase trim "
    "invoke listen emit payload config tabs activeTabId opacity iconSize sortMode windowMode locked "
    "customOrders items folderPath displayName extension modified isDir icon name path then catch "
    "resolve reject Promise Object Array String Number Math JSON parse stringify document window "
    "addEventListener removeEventListener preventDefault stopPropagation target dataTransfer files "
    "getBoundingClientRect clientX clientY width height left top right bottom setTimeout clearTimeout "
    "requestAnimationFrame prototype constructor call apply bind hasOwnProperty keys assign entries";

// The entries go between double quotes as they are, so none may hold a quote or a backslash.
constexpr std::string_view SCRIPT_STRINGS =
    "file-tile tab-strip settings-popover context-menu rename-dialog drop-overlay resize-zone toast "
    "folder-changed window-mode-changed get_config save_app_config list_folder open_item drop_files "
    "rename_file_item delete_file_item set_window_mode refresh_icons show_main_window exit_app div span "
    "button input svg path circle rect line polyline stroke-width currentColor none round 24 0 0 24 24";

// Appends random statements that look like minified code. Names are drawn independently, so one
// may be used without a declaration and the three parts of a for loop may name different
// variables; the text is meant to be compressed, not run.
class ScriptWriter
{
  public:
    explicit ScriptWriter(uint32_t seed) : rng_(seed), names_(split(SCRIPT_NAMES)), strings_(split(SCRIPT_STRINGS))
    {
    }

    void statement(std::string& out, int depth)
    {
        // Cases 7 and up open blocks. Past depth 2 just the flat cases 0 to 6 are drawn, so blocks
        // nest at most three deep. A statement drawn from all ten cases brings one nested
        // statement on average, so without this limit chance alone would end the recursion.
        switch (rng_.below(depth > 2 ? 7 : 10))
        {
        case 0:
            out += "var " + name() + "=" + expression() + ";";
            break;
        case 1:
            out += name() + "." + name() + "(" + expression() + "," + expression() + ");";
            break;
        case 2:
            out += "return " + expression() + ";";
            break;
        case 3:
            out += "const " + name() + "=" + name() + "(\"" + text() + "\");";
            break;
        case 4:
            out += name() + "[" + number() + "]=" + expression() + ";";
            break;
        case 5:
            out += "let " + name() + "={" + name() + ":" + expression() + "," + name() + ":\"" + text() + "\"};";
            break;
        case 6:
            out += name() + "+=" + number() + ";";
            break;
        case 7:
            out += "if(" + expression() + "){";
            block(out, depth + 1);
            out += "}else{";
            block(out, depth + 1);
            out += "}";
            break;
        case 8:
            out += "for(var " + name() + "=0;" + name() + "<" + name() + ".length;" + name() + "++){";
            block(out, depth + 1);
            out += "}";
            break;
        default:
            out += "function " + name() + "(" + name() + "," + name() + "){";
            block(out, depth + 1);
            out += "}";
            break;
        }
    }

  private:
    // Writes one to four statements, so a block is not empty. The caller has already added one to
    // the depth.
    void block(std::string& out, int depth)
    {
        for (uint32_t n = 1 + rng_.below(4); n > 0; --n)
        {
            statement(out, depth);
        }
    }
    std::string name()
    {
        return std::string(names_[rng_.skewed(static_cast<uint32_t>(names_.size()))]);
    }
    std::string text()
    {
        return std::string(strings_[rng_.skewed(static_cast<uint32_t>(strings_.size()))]);
    }
    std::string number()
    {
        // About one number in five has a single digit, as the result is below 10 when u is below
        // 0.215.
        return std::to_string(rng_.skewed(1000));
    }
    // Does not call itself, so its length is bounded without a depth limit.
    std::string expression()
    {
        switch (rng_.below(6))
        {
        case 0:
            return name();
        case 1:
            return number();
        case 2:
            return name() + "." + name();
        case 3:
            return name() + "(" + name() + ")";
        case 4:
            return name() + (rng_.below(2) ? "===" : "!==") + "\"" + text() + "\"";
        default: {
            // Built by appending: GCC 12 warns falsely about "(" + string.
            std::string e(1, '(');
            e += name() + "&&" + name() + "." + name() + ")";
            return e;
        }
        }
    }

    Random rng_;
    std::vector<std::string_view> names_;
    std::vector<std::string_view> strings_;
};

std::vector<std::string_view> utf8_chars(std::string_view text)
{
    std::vector<std::string_view> chars;
    for (size_t i = 0; i < text.size();)
    {
        // The first byte is taken whatever it is, so the loop advances even on a stray
        // continuation byte.
        size_t n = 1;
        // Continuation bytes have the top bits 10. For E7 9A 84, n grows from 1 to 3 and stops at
        // the next lead byte.
        while (i + n < text.size() && (static_cast<uint8_t>(text[i + n]) & 0xC0) == 0x80)
        {
            ++n;
        }
        chars.push_back(text.substr(i, n));
        i += n;
    }
    return chars;
}
} // namespace

std::string english_text(size_t size, uint32_t seed)
{
    Random rng(seed);
    const std::vector<std::string_view> words = split(ENGLISH_WORDS);
    std::string out;
    // A long last sentence can run past the extra 64 bytes; the string then grows by itself.
    out.reserve(size + 64);
    while (out.size() < size)
    {
        uint32_t length = 4 + rng.below(18);
        for (uint32_t i = 0; i < length; ++i)
        {
            std::string word(words[rng.skewed(static_cast<uint32_t>(words.size()))]);
            if (i == 0)
            {
                // Works for a lower-case ASCII first letter, which each table entry has; anything
                // else would become some other character.
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            }
            out += word;
            if (i + 1 < length)
            {
                out += rng.below(12) == 0 ? ", " : " ";
            }
        }
        uint32_t end = rng.below(20);
        // Of the 20 values, 0 gives a question mark, 1 an exclamation mark and the other 18 a full
        // stop.
        out += end == 0 ? "?" : end == 1 ? "!" : ".";
        out += rng.below(6) == 0 ? "\n\n" : " ";
    }
    out.resize(size);
    return out;
}

std::string cjk_text(size_t size, uint32_t seed)
{
    Random rng(seed);
    const std::vector<std::string_view> chars = utf8_chars(CJK_CHARS);
    const std::vector<std::string_view> words = split(CJK_WORDS);
    std::string out;
    out.reserve(size + 64);
    while (out.size() < size)
    {
        uint32_t length = 6 + rng.below(24);
        for (uint32_t i = 0; i < length; ++i)
        {
            // One pick in four is a whole word, which repeats the same run of characters; the rest
            // are single characters.
            if (rng.below(4) == 0)
            {
                out += words[rng.below(static_cast<uint32_t>(words.size()))];
            }
            else
            {
                out += chars[rng.skewed(static_cast<uint32_t>(chars.size()))];
            }
            if (i + 1 < length && rng.below(9) == 0)
            {
                out += "，";
            }
        }
        out += rng.below(8) == 0 ? "。\n" : "。";
    }
    // Cut at a character boundary.
    size_t cut = size;
    // If the text is exactly `size` long, out[cut] is the string's terminating null, which is no
    // continuation byte, so nothing is cut.
    while (cut > 0 && (static_cast<uint8_t>(out[cut]) & 0xC0) == 0x80)
    {
        --cut;
    }
    out.resize(cut);
    // Newlines replace the bytes of the split character, at most two since the characters here
    // take three bytes, and keep the length exact.
    out.append(size - cut, '\n');
    return out;
}

std::string script_bundle(size_t size, uint32_t seed)
{
    // One writer serves the whole loop; a new one per statement would repeat the same statement.
    ScriptWriter writer(seed);
    std::string out = "(function(){\"use strict\";";
    while (out.size() < size)
    {
        writer.statement(out, 0);
        // Line breaks depend on the length so far and take no draw from the writer's generator.
        if (out.size() % 7 == 0)
        {
            out += "\n";
        }
    }
    // The cut may fall inside a statement, and the function opened at the start is not closed.
    out.resize(size);
    return out;
}

std::string random_bytes(size_t size, uint32_t seed)
{
    Random rng(seed);
    std::string out(size, '\0');
    for (char& c : out)
    {
        // 256 divides 2^32, so the remainder favours no byte value.
        c = static_cast<char>(rng.below(256));
    }
    return out;
}
} // namespace tidora::brotli_corpus
