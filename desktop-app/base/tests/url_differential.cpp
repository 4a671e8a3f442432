// Differential test driver for the URL parser.
//
//   url_differential generate DATA_FILE SEED COUNT
//       COUNT mutations of the inputs of urltestdata.json, as JSON lines
//       {"input": ..., "base": ... or null}: each mutated input twice, with its row's base
//       (or one of a few fixed ones) and without one. The same seed gives the same lines.
//   url_differential compare INPUTS EXPECTED KNOWN NEWER
//       parses every line of INPUTS and compares with the same line of EXPECTED
//       ({"href": ...} or {"failure": true}, from the reference parser); prints every
//       disagreement and fails on any. KNOWN lists inputs where the reference parser is
//       the one that is wrong (JSON: [{"input", "base", "href" or null, "why"}]).
//   url_differential sweep ANSWERS NEWER
//       parses the inputs of url_reference/sweep.js (every assigned code point in a few
//       host shapes) and compares with its answers in ANSWERS; prints every disagreement and
//       fails on any.
// In both, an input with a code point of NEWER (JSON: [{"from", "to", "why"}], hex code
// points) may disagree: NEWER may hold only code points that the parser's Unicode version
// does not have yet, which it refuses in a domain.

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/base/text.hpp>
#include <quorvanta/base/url.hpp>

#include "url_test_data.hpp"

namespace {

using quorvanta::base::parse_url;
using quorvanta::base::Url;

// splitmix64: the same sequence on every platform and standard library.
class Random {
  public:
    // The seed becomes the state directly, so two runs with the same seed draw the same numbers.
    explicit Random(std::uint64_t seed) : m_state(seed) {}

    // Each call advances the state by a fixed odd constant and then mixes the new state into the
    // output.
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, n) for n far below 2^64.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    // below(100) returns 0 through 99, so chance(70) is true for 70 of the 100 values.
    bool chance(unsigned percent) { return below(100) < percent; }

  private:
    std::uint64_t m_state;
};

using CodePoints = std::u32string;
using quorvanta::base::decode_utf8;

// Encodes each code point with append_utf8, which turns surrogates and out-of-range values into
// U+FFFD.
std::string encode(const CodePoints& text) {
    std::string out;
    for (char32_t cp : text) {
        quorvanta::base::append_utf8(out, cp);
    }
    return out;
}

// What mutations insert, weighted toward what hosts react to: NUL and controls, non-ASCII
// text that IDNA maps, joins or refuses, the symbols hosts allow or forbid, dots, brackets,
// digits and number prefixes, and percent-escapes of all of these.
const char32_t* const k_tokens[] = {
    U"\0",        U"%00",        U"\x01",       U"\x1F",      U"\x7F",   U"\t",
    U"\n",        U" ",          U".",          U"..",        U"%2e",    U"%2E",
    U"[",         U"]",          U"[::1]",      U":",         U"@",      U"0",
    U"1",         U"9",          U"0x",         U"0X",        U"255",    U"256",
    U"08",        U"4294967296", U"0xffffffff", U"é",         U"ß",      U"ς",
    U"\u200C",    U"\u200D",     U"\u00AD",     U"\u3002",    U"\uFF0E", U"\uFF61",
    U"\uFF21",    U"\uFF10",     U"\u2460",     U"\u00B2",    U"\u0627", U"\u05D0",
    U"\u0660",    U"\u06F0",     U"\u0301",     U"\u0308",    U"\u0338", U"\u1100",
    U"\u1161",    U"\uAC00",     U"\U0001F600", U"\uFFFD",    U"\u2028", U"\uE000",
    U"\uFDD0",    U"\u0130",     U"\u212A",     U"\u1E9E",    U"\u10A0", U"\uFE0F",
    U"\u034F",    U"\u00A0",     U"\u3000",     U"\u2100",    U"\uFE52", U"xn--",
    U"xn--a",     U"xn--nxa",    U"-",          U"--",        U"~",      U"*",
    U"(",         U")",          U"'",          U"$",         U"!",      U"{",
    U"}",         U"+",          U";",          U"=",         U",",      U"\"",
    U"&",         U"_",          U"`",          U"<",         U">",      U"%",
    U"^",         U"|",          U"\\",         U"/",         U"?",      U"#",
    U"%41",       U"%c3%a9",     U"%C3",        U"%ff",       U"%zz",    U"%25",
    U"%5B",       U"%3A",        U"%E2%80%8D",  U"%EF%BC%8E", U"a",      U"Z",
    U"localhost", U"//",         U"\\\\",
};

// Picks one of the four UTF-8 lengths with equal odds and then a value within that length. This
// makes one-byte through four-byte characters equally likely, rather than weighting them by the
// size of their ranges.
char32_t random_code_point(Random& random) {
    switch (random.below(4)) {
        case 0:
            return static_cast<char32_t>(random.below(0x80));
        case 1:
            return static_cast<char32_t>(0x80 + random.below(0x800 - 0x80));
        // Surrogates cannot be encoded, so a draw in that range is repeated.
        case 2: {
            char32_t cp = 0;
            do {
                cp = static_cast<char32_t>(0x800 + random.below(0x10000 - 0x800));
            } while (cp >= 0xD800 && cp <= 0xDFFF);
            return cp;
        }
        default:
            return static_cast<char32_t>(0x10000 + random.below(0x110000 - 0x10000));
    }
}

// Returns a listed token 70% of the time, a percent sign with two random hex digits of either case
// 20% of the time, and a single random code point 10% of the time.
CodePoints random_piece(Random& random) {
    const std::size_t kind = random.below(10);
    if (kind < 7) {
        const std::u32string_view token = k_tokens[random.below(std::size(k_tokens))];
        // U"\0" is one code point; a view on it would be empty.
        return token.empty() ? CodePoints{U'\0'} : CodePoints(token.begin(), token.end());
    }
    if (kind < 9) {
        // The array holds 22 digit characters before its terminating NUL, so below(22) never
        // selects the NUL.
        static constexpr char k_hex[] = "0123456789abcdefABCDEF";
        return {U'%', static_cast<char32_t>(k_hex[random.below(22)]),
                static_cast<char32_t>(k_hex[random.below(22)])};
    }
    return {random_code_point(random)};
}

// The host's span in a text shaped like "scheme://host/...", or the whole text.
std::pair<std::size_t, std::size_t> host_span(const CodePoints& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if ((text[i] == U'/' || text[i] == U'\\') &&
            (text[i + 1] == U'/' || text[i + 1] == U'\\')) {
            std::size_t end = i + 2;
            while (end < text.size() && text[end] != U'/' && text[end] != U'\\' &&
                   text[end] != U'?' && text[end] != U'#') {
                ++end;
            }
            return {i + 2, end};
        }
    }
    return {0, text.size()};
}

// Applies one to four edits to a copy of the text and returns it.
CodePoints mutate(CodePoints text, Random& random) {
    const std::size_t rounds = 1 + random.below(4);
    for (std::size_t round = 0; round < rounds; ++round) {
        // The host span is found again each round because earlier edits move it.
        const auto [host_start, host_end] = host_span(text);
        // 70% of positions fall within the host, and its end is included so insertions can extend
        // it. The rest fall anywhere in the text, up to one past its last character.
        std::size_t at = random.chance(70) ? host_start + random.below(host_end - host_start + 1)
                                           : random.below(text.size() + 1);
        at = std::min(at, text.size());
        const std::size_t operation = random.below(5);
        // Empty text has nothing to erase or copy, so it always gets an insertion. Otherwise the
        // odds are one in five for an insertion, one in five for a deletion, two in five for a
        // replacement and one in five for a duplication.
        if (operation == 0 || text.empty()) {
            const CodePoints piece = random_piece(random);
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
        } else if (at == text.size()) {
            text.pop_back();
        } else if (operation == 1) {
            text.erase(text.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (operation == 2 || operation == 3) {
            const CodePoints piece = random_piece(random);
            text.erase(text.begin() + static_cast<std::ptrdiff_t>(at));
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
        } else {
            // Duplicates up to four characters, limited so the copy stays within the text.
            const std::size_t length = std::min<std::size_t>(1 + random.below(4), text.size() - at);
            const CodePoints copy(text.begin() + static_cast<std::ptrdiff_t>(at),
                                  text.begin() + static_cast<std::ptrdiff_t>(at + length));
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), copy.begin(), copy.end());
        }
    }
    return text;
}

// Reads the file as raw bytes and replaces lone surrogate escapes before parsing, because nlohmann
// refuses them. Parsing with exceptions turned off yields a discarded value, and so nullopt, for
// text that is not JSON.
std::optional<nlohmann::json> load_json(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    auto data = nlohmann::json::parse(
        quorvanta::base::url_test::replace_lone_surrogates(text.str()), nullptr, false);
    if (data.is_discarded()) {
        return std::nullopt;
    }
    return data;
}

// Writes count pairs of lines: each pair is one mutated input, once with a base and once with a
// null base. Random is the only source of choice, so the rows picked, the mutations and the bases
// all depend on the seed and on the order of the draws. Moving a draw changes every line for a
// given seed.
int generate(const std::string& data_file, std::uint64_t seed, std::size_t count) {
    const auto data = load_json(data_file);
    if (!data || !data->is_array()) {
        std::cerr << "cannot read " << data_file << "\n";
        return 2;
    }
    struct Row {
        CodePoints input;
        nlohmann::json base;
    };
    std::vector<Row> rows;
    // Entries that are not objects are skipped.
    for (const auto& row : *data) {
        if (row.is_object()) {
            rows.push_back({decode_utf8(row["input"].get<std::string>()), row["base"]});
        }
    }
    static const char* const k_bases[] = {"https://example.com/a/b?q#f", "file:///C:/dir/file",
                                          "sc://host/p/q", "about:blank", "http://[::1]:8080/x"};
    Random random(seed);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const Row& row = rows[random.below(rows.size())];
        const std::string input = encode(mutate(row.input, random));
        // A row whose base is not a string gets one of the fixed bases, which costs one extra
        // draw.
        const nlohmann::json base = row.base.is_string()
                                        ? row.base
                                        : nlohmann::json(k_bases[random.below(std::size(k_bases))]);
        out += nlohmann::json{{"input", input}, {"base", base}}.dump() + "\n";
        out += nlohmann::json{{"input", input}, {"base", nullptr}}.dump() + "\n";
        // Output is flushed in chunks once it passes 65,536 bytes, which bounds memory for large
        // counts.
        if (out.size() > (1u << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Returns 2 when the final flush fails, so a truncated output file is not taken for success.
    return std::fflush(stdout) == 0 ? 0 : 2;
}

// Returns our href, or nullopt for a failure. With a base, the base is parsed first, and a base
// that fails makes the whole line a failure.
std::optional<std::string> parse_ours(const nlohmann::json& line) {
    const std::string input = line["input"].get<std::string>();
    if (line["base"].is_null()) {
        const auto url = parse_url(input);
        return url ? std::optional<std::string>(url->href()) : std::nullopt;
    }
    const auto base = parse_url(line["base"].get<std::string>());
    if (!base) {
        return std::nullopt;
    }
    const auto url = parse_url(input, &*base);
    return url ? std::optional<std::string>(url->href()) : std::nullopt;
}

// Gives the href as a quoted JSON string, or the word failure.
std::string describe(const std::optional<std::string>& href) {
    return href ? nlohmann::json(*href).dump() : std::string("failure");
}

struct NewerRange {
    char32_t from = 0;
    char32_t to = 0;
    std::string why;
};

// Writes at least four uppercase hex digits: 0x41 gives U+0041 and 0x1F600 gives U+1F600.
std::string code_point_name(char32_t cp) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
    return name;
}

// The parser's Unicode version is that of its IDNA tables (ICU's).
std::string parser_unicode_version() {
    UVersionInfo version;
    u_getUnicodeVersion(version);
    // Keeps only the major and minor parts of ICU's version.
    return std::to_string(version[0]) + "." + std::to_string(version[1]);
}

// Reads ranges whose bounds are hex strings, both inclusive. The whole file is refused if any code
// point in a range is already assigned in ICU's Unicode, so a range can excuse only characters the
// parser cannot know yet.
std::optional<std::vector<NewerRange>> load_newer_ranges(const std::string& path) {
    const auto list = load_json(path);
    if (!list || !list->is_array()) {
        std::cerr << "cannot read " << path << "\n";
        return std::nullopt;
    }
    std::vector<NewerRange> ranges;
    for (const auto& entry : *list) {
        NewerRange range{
            static_cast<char32_t>(std::stoul(entry.at("from").get<std::string>(), nullptr, 16)),
            static_cast<char32_t>(std::stoul(entry.at("to").get<std::string>(), nullptr, 16)),
            entry.at("why").get<std::string>()};
        for (char32_t cp = range.from; cp <= range.to; ++cp) {
            if (u_charType(static_cast<UChar32>(cp)) != U_UNASSIGNED) {
                std::cerr << path << " holds " << code_point_name(cp) << ", which Unicode "
                          << parser_unicode_version()
                          << " (the parser's) has: only newer code points may be listed\n";
                return std::nullopt;
            }
        }
        ranges.push_back(std::move(range));
    }
    return ranges;
}

// Copies the shape, replacing "{xn}" with xn and "{}" with the UTF-8 of cp. For a shape "a{}b" and
// cp é, the result is "aéb".
std::string fill_shape(std::string_view shape, char32_t cp, std::string_view xn) {
    const std::string text = encode(CodePoints(1, cp));
    std::string out;
    for (std::size_t i = 0; i < shape.size();) {
        if (shape.substr(i, 4) == "{xn}") {
            out.append(xn);
            i += 4;
        } else if (shape.substr(i, 2) == "{}") {
            out.append(text);
            i += 2;
        } else {
            out.push_back(shape[i++]);
        }
    }
    return out;
}

// Whether `text` holds a code point of `ranges`.
bool has_newer_code_point(std::string_view text, const std::vector<NewerRange>& ranges) {
    // Ill-formed bytes decode to U+FFFD, which counts only if a range holds it.
    for (const char32_t cp : decode_utf8(text)) {
        for (const NewerRange& range : ranges) {
            if (cp >= range.from && cp <= range.to) {
                return true;
            }
        }
    }
    return false;
}

// Reads the inputs and the reference answers in lockstep, one line each. The reference answer is
// replaced where KNOWN lists the input, and our answer is compared with it. A mismatch is excused
// when the input holds a newer code point; otherwise it is printed and counted. Returns 0 for no
// disagreement, 1 for any, and 2 when a file cannot be read or the reference runs out of lines
// first. Reference lines beyond the last input are not read.
int compare(const std::string& inputs_file, const std::string& expected_file,
            const std::string& known_file, const std::string& newer_file) {
    const auto newer = load_newer_ranges(newer_file);
    if (!newer) {
        return 2;
    }
    std::ifstream inputs(inputs_file, std::ios::binary);
    std::ifstream expected(expected_file, std::ios::binary);
    if (!inputs || !expected) {
        std::cerr << "cannot read " << inputs_file << " or " << expected_file << "\n";
        return 2;
    }
    // Inputs where the reference parser is wrong: the answer that is right instead of its own.
    std::vector<std::pair<nlohmann::json, std::optional<std::string>>> known;
    {
        const auto list = load_json(known_file);
        if (!list || !list->is_array()) {
            std::cerr << "cannot read " << known_file << "\n";
            return 2;
        }
        // Each entry becomes an {input, base} object so it can be compared with a whole parsed
        // input line. An href that is not a string means the right answer is a failure.
        for (const auto& entry : *list) {
            known.emplace_back(nlohmann::json{{"input", entry["input"]}, {"base", entry["base"]}},
                               entry["href"].is_string()
                                   ? std::optional<std::string>(entry["href"].get<std::string>())
                                   : std::nullopt);
        }
    }
    std::size_t lines = 0;
    std::size_t disagreements = 0;
    std::size_t known_seen = 0;
    std::size_t newer_seen = 0;
    std::string input_line;
    std::string expected_line;
    while (std::getline(inputs, input_line)) {
        if (!std::getline(expected, expected_line)) {
            std::cerr << "the reference answered " << lines << " lines of more\n";
            return 2;
        }
        ++lines;
        const auto line = nlohmann::json::parse(input_line);
        const auto answer = nlohmann::json::parse(expected_line);
        std::optional<std::string> theirs;
        // An answer without "href", such as {"failure": true}, stands for a failure.
        if (answer.contains("href")) {
            theirs = answer["href"].get<std::string>();
        }
        // Known entries are scanned in order, and the first one equal to the line replaces the
        // reference answer.
        for (const auto& [which, right] : known) {
            if (which == line) {
                theirs = right;
                ++known_seen;
                break;
            }
        }
        const auto ours = parse_ours(line);
        // Only the input is checked for newer code points, not the base.
        if (ours != theirs && has_newer_code_point(line["input"].get<std::string>(), *newer)) {
            ++newer_seen;
        } else if (ours != theirs) {
            ++disagreements;
            std::cout << "disagreement: input " << line["input"].dump() << " base "
                      << line["base"].dump() << ": ours " << describe(ours) << ", reference "
                      << describe(theirs) << "\n";
        }
    }
    std::cout << lines << " inputs, " << disagreements << " disagreements (" << known_seen
              << " where the reference is known to be wrong, " << newer_seen
              << " with code points newer than the parser's Unicode " << parser_unicode_version()
              << ")\n";
    return disagreements == 0 ? 0 : 1;
}

// The first line of the answers file is a header with "shapes" and "unicode". Every later line is
// [code point, xn text, hrefs], where hrefs[i] is the reference answer for shapes[i] and a
// non-string entry means failure. Each filled shape is parsed without a base. A mismatch at a code
// point within a NEWER range is counted as excused. Returns 0, 1 or 2 as compare does.
int sweep(const std::string& answers_file, const std::string& newer_file) {
    const auto known = load_newer_ranges(newer_file);
    if (!known) {
        return 2;
    }
    std::ifstream answers(answers_file, std::ios::binary);
    std::string line;
    if (!answers || !std::getline(answers, line)) {
        std::cerr << "cannot read " << answers_file << "\n";
        return 2;
    }
    const auto header = nlohmann::json::parse(line);
    const auto shapes = header.at("shapes").get<std::vector<std::string>>();
    std::size_t code_points = 0;
    std::size_t inputs = 0;
    std::size_t disagreements = 0;
    std::size_t known_seen = 0;
    while (std::getline(answers, line)) {
        const auto row = nlohmann::json::parse(line);
        const auto cp = row.at(0).get<char32_t>();
        const auto xn = row.at(1).get<std::string>();
        const auto& hrefs = row.at(2);
        ++code_points;
        // Only as many shapes are tried as both the header and the row provide.
        for (std::size_t i = 0; i < hrefs.size() && i < shapes.size(); ++i) {
            ++inputs;
            const std::string input = fill_shape(shapes[i], cp, xn);
            const auto url = parse_url(input);
            const std::optional<std::string> ours =
                url ? std::optional<std::string>(url->href()) : std::nullopt;
            const std::optional<std::string> theirs =
                hrefs[i].is_string() ? std::optional<std::string>(hrefs[i].get<std::string>())
                                     : std::nullopt;
            if (ours == theirs) {
                continue;
            }
            // The excuse depends on the row's code point alone, not on what else the filled input
            // holds.
            const auto range =
                std::find_if(known->begin(), known->end(),
                             [cp](const NewerRange& r) { return cp >= r.from && cp <= r.to; });
            if (range != known->end()) {
                ++known_seen;
                continue;
            }
            ++disagreements;
            std::cout << "disagreement: " << code_point_name(cp) << " input "
                      << nlohmann::json(input).dump() << ": ours " << describe(ours)
                      << ", reference " << describe(theirs) << "\n";
        }
    }
    std::cout << code_points << " code points of Unicode "
              << header.at("unicode").get<std::string>() << " in " << shapes.size() << " shapes, "
              << inputs << " inputs, " << disagreements << " disagreements (" << known_seen
              << " at code points newer than the parser's Unicode " << parser_unicode_version()
              << ")\n";
    return disagreements == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The mode is chosen by the first argument together with the exact argument count. Any other
    // combination prints the usage and returns 2.
    if (args.size() == 4 && args[0] == "generate") {
        return generate(args[1], std::stoull(args[2]), std::stoull(args[3]));
    }
    if (args.size() == 5 && args[0] == "compare") {
        return compare(args[1], args[2], args[3], args[4]);
    }
    if (args.size() == 3 && args[0] == "sweep") {
        return sweep(args[1], args[2]);
    }
    std::cerr << "usage: url_differential generate DATA_FILE SEED COUNT\n"
                 "       url_differential compare INPUTS EXPECTED KNOWN NEWER\n"
                 "       url_differential sweep ANSWERS NEWER\n";
    return 2;
}
