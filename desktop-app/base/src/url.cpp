// The basic URL parser and the URL serializer (URL Standard, "URL parsing" and
// "URL serializing").
//
// The parser writes the serialization directly: every state appends to one string, in the
// order the serializer would, and records where each part begins. Parts that the standard
// copies from the base URL are copied as ranges of the base's serialization.

#include <array>
#include <cstring>

#include <quorvanta/base/text.hpp>
#include <quorvanta/base/url.hpp>

#include "url_internal.hpp"

namespace quorvanta::base {

using url_detail::EncodeSet;

namespace {

// Every kind except other is a special scheme, file included.
enum class SchemeKind : std::uint8_t { http, https, ws, wss, ftp, file, other };

// Matches exact lowercase text. The parser lowercases a scheme before classifying it.
SchemeKind scheme_kind(std::string_view scheme) noexcept {
    switch (scheme.size()) {
        case 2:
            if (scheme == "ws") {
                return SchemeKind::ws;
            }
            break;
        case 3:
            if (scheme == "wss") {
                return SchemeKind::wss;
            }
            if (scheme == "ftp") {
                return SchemeKind::ftp;
            }
            break;
        case 4:
            if (scheme == "http") {
                return SchemeKind::http;
            }
            if (scheme == "file") {
                return SchemeKind::file;
            }
            break;
        case 5:
            if (scheme == "https") {
                return SchemeKind::https;
            }
            break;
        default:
            break;
    }
    return SchemeKind::other;
}

// The special schemes' default ports; -1 for none.
int default_port(SchemeKind kind) noexcept {
    switch (kind) {
        case SchemeKind::http:
        case SchemeKind::ws:
            return 80;
        case SchemeKind::https:
        case SchemeKind::wss:
            return 443;
        case SchemeKind::ftp:
            return 21;
        default:
            return -1;
    }
}

// 2^28 input bytes, tripled, stay below 2^32.
constexpr std::size_t k_max_input_size = std::size_t{1} << 28;

// Compares as unsigned, so bytes from 0x80 upward are never stripped.
bool is_c0_control_or_space(char c) noexcept {
    return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\r';
}

// Whether the input holds a tab or newline, and a byte above 0x7F: eight bytes at a time,
// looking at single bytes only in words that hold one below 0x0E.
void scan_input(std::string_view input, bool& tab_or_newline, bool& non_ascii) noexcept {
    constexpr std::uint64_t k_ones = 0x0101010101010101ull;
    constexpr std::uint64_t k_highs = 0x8080808080808080ull;
    std::uint64_t high = 0;
    bool found = false;
    std::size_t i = 0;
    // Words are read with memcpy, so alignment does not matter. Tab (09), LF (0A) and CR (0D) are
    // all below 0x0E, so any word holding one of them is looked at byte by byte.
    for (; i + 8 <= input.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, input.data() + i, 8);
        high |= word;
        // Some byte is below 0x0E (exact for bytes below 0x80; the others are counted above).
        if (((word - k_ones * 0x0E) & ~word & k_highs) != 0) {
            for (std::size_t k = i; k < i + 8; ++k) {
                found = found || is_tab_or_newline(input[k]);
            }
        }
    }
    for (; i < input.size(); ++i) {
        high |= static_cast<unsigned char>(input[i]);
        found = found || is_tab_or_newline(input[i]);
    }
    tab_or_newline = found;
    // high is the OR of every byte, so a set top bit in any lane means some byte was 0x80 or
    // above.
    non_ascii = (high & k_highs) != 0;
}

// Per byte, what the authority and path scans stop at: bit 0 for "/", "?" and "#" (the end of
// any authority or path segment), bit 1 for "\\" (also the end in special URLs), bit 2 for
// the authority's "@", ":", "[" and "]", bit 3 for the path percent-encode set.
constexpr std::uint8_t k_ends = 1;
constexpr std::uint8_t k_backslash = 2;
constexpr std::uint8_t k_authority_mark = 4;
constexpr std::uint8_t k_path_encoded = 8;

// Built at compile time. For example, "?" gets k_ends|k_path_encoded = 9, "/" gets 1, "@" gets 4,
// and any byte from 0x80 upward gets 8.
constexpr std::array<std::uint8_t, 256> k_scan_bytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        std::uint8_t bits = 0;
        if (c == '/' || c == '?' || c == '#') {
            bits |= k_ends;
        }
        if (c == '\\') {
            bits |= k_backslash;
        }
        if (c == '@' || c == ':' || c == '[' || c == ']') {
            bits |= k_authority_mark;
        }
        // The path percent-encode set.
        if (byte < 0x20 || byte > 0x7E ||
            std::string_view(" \"#<>?^`{}").find(c) != std::string_view::npos) {
            bits |= k_path_encoded;
        }
        table[byte] = bits;
    }
    return table;
}();

// Indexes through unsigned char, so negative chars still map into 0..255.
inline std::uint8_t scan_bits(char c) noexcept {
    return k_scan_bytes[static_cast<unsigned char>(c)];
}

// "Windows drive letter": an ASCII alpha followed by ":" or "|".
bool is_windows_drive_letter(std::string_view text) noexcept {
    // "C:" and "c|" both count.
    return text.size() == 2 && url_detail::is_ascii_alpha(text[0]) &&
           (text[1] == ':' || text[1] == '|');
}

// "Starts with a Windows drive letter".
bool starts_with_windows_drive_letter(std::string_view text) noexcept {
    // "c:", "c:/x" and "c:#x" start with a drive letter, but "c:x" does not.
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) {
        return false;
    }
    if (text.size() == 2) {
        return true;
    }
    const char c = text[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Case-insensitive for the encoded form, so "%2E" counts as well as "%2e".
bool is_single_dot_segment(std::string_view segment) noexcept {
    return segment == "." || (segment.size() == 3 && segment[0] == '%' && segment[1] == '2' &&
                              (segment[2] == 'e' || segment[2] == 'E'));
}

bool is_double_dot_segment(std::string_view segment) noexcept {
    auto dot_at = [&](std::size_t& i) {
        if (i < segment.size() && segment[i] == '.') {
            ++i;
            return true;
        }
        if (i + 2 < segment.size() && segment[i] == '%' && segment[i + 1] == '2' &&
            (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
            i += 3;
            return true;
        }
        return false;
    };
    // ".." is the shortest double-dot form at 2 bytes and "%2e%2e" the longest at 6. ".%2E"
    // passes: first "." is consumed, then "%2E", and i ends at 4.
    if (segment.size() < 2 || segment.size() > 6) {
        return false;
    }
    std::size_t i = 0;
    return dot_at(i) && dot_at(i) && i == segment.size();
}

}  // namespace

std::string_view Url::password() const& noexcept {
    if (m_username_end < m_host_start && m_href[m_username_end] == ':') {
        return slice(m_username_end + 1, m_host_start - 1);
    }
    return {};
}

// m_query_start points at the "?". The result is an empty view both when there is no query and
// when the query is empty.
std::string_view Url::query() const& noexcept {
    if (m_query_start == k_none) {
        return {};
    }
    const std::uint32_t end =
        m_fragment_start != k_none ? m_fragment_start : static_cast<std::uint32_t>(m_href.size());
    return slice(m_query_start + 1, end);
}

std::string_view Url::fragment() const& noexcept {
    if (m_fragment_start == k_none) {
        return {};
    }
    return slice(m_fragment_start + 1, static_cast<std::uint32_t>(m_href.size()));
}

// Runs the URL Standard's basic parser as a state machine. Each state reads m_in from m_p, appends
// to m_url.m_href, and records in m_url where each part starts. States hand over through m_state
// until done, and any failure returns std::nullopt.
class UrlWriter {
  public:
    UrlWriter(std::string_view input, const Url* base) : m_in(input), m_base(base) {}

    std::optional<Url> run();

    static void append_query(Url& url, std::string_view serialized_pairs);

  private:
    enum class State : std::uint8_t {
        scheme_start,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
        done,
    };

    // -1 stands for the end of input, so states compare against it the way the standard tests for
    // EOF.
    [[nodiscard]] int at(std::size_t i) const noexcept {
        return i < m_in.size() ? static_cast<unsigned char>(m_in[i]) : -1;
    }
    [[nodiscard]] std::uint32_t size() const noexcept {
        return static_cast<std::uint32_t>(m_url.m_href.size());
    }

    // Keeps m_special in step with the kind.
    void set_scheme_kind(SchemeKind kind) noexcept {
        m_kind = kind;
        m_url.m_special = kind != SchemeKind::other;
    }
    // The parts between the scheme and the path are all empty (no host).
    void mark_no_authority() noexcept {
        // Later states overwrite these offsets when they write an authority.
        m_url.m_username_start = m_url.m_username_end = m_url.m_host_start = m_url.m_host_end =
            m_url.m_path_start = size();
    }
    void copy_base_scheme();
    void copy_base_authority();
    void copy_base_path();
    void copy_base_query();
    void begin_empty_host();
    void shorten_path();
    void finish_path();
    void begin_query();
    void begin_fragment();

    bool authority_state();
    bool file_host_state();
    void path_state();
    void opaque_path_state();
    void query_state();
    void fragment_state();

    std::string_view m_in;
    const Url* m_base;
    Url m_url;
    SchemeKind m_kind = SchemeKind::other;
    SchemeKind m_base_kind = SchemeKind::other;
    // Read position in m_in. States leave it just past whatever they consumed.
    std::size_t m_p = 0;
    State m_state = State::scheme_start;
    // The file host state's Windows drive letter quirk hands its buffer to the path state.
    std::string_view m_path_seed;
    // finish_path may insert "/." and shift m_path_start. Running it a second time would see the
    // same leading "//" and insert again, so this flag stops that.
    bool m_path_finished = false;
};

// Replaces anything written so far with "scheme:" from the base; the +1 takes the ":".
void UrlWriter::copy_base_scheme() {
    m_url.m_href.assign(m_base->m_href, 0, m_base->m_scheme_end + 1);
    m_url.m_scheme_end = m_base->m_scheme_end;
    set_scheme_kind(m_base_kind);
    mark_no_authority();
}

// Username, password, host and port of the base.
void UrlWriter::copy_base_authority() {
    // Copies the base's bytes between ":" and the path, such as "//u@h:8080", and moves each
    // offset by to - from. When the new href has the same scheme length as the base, the shift is
    // zero.
    std::string& s = m_url.m_href;
    const Url& b = *m_base;
    if (!b.m_has_host) {
        // Between the scheme and the path there is at most the serializer's "/.".
        mark_no_authority();
        return;
    }
    const std::uint32_t from = b.m_scheme_end + 1;
    const std::uint32_t to = size();
    s.append(b.m_href, from, b.m_path_start - from);
    const auto shift = [&](std::uint32_t offset) { return offset - from + to; };
    m_url.m_username_start = shift(b.m_username_start);
    m_url.m_username_end = shift(b.m_username_end);
    m_url.m_host_start = shift(b.m_host_start);
    m_url.m_host_end = shift(b.m_host_end);
    m_url.m_path_start = size();
    m_url.m_port = b.m_port;
    m_url.m_has_host = b.m_has_host;
}

// m_path_start is already set at the current end, so the base path lands where the new path
// begins.
void UrlWriter::copy_base_path() {
    m_url.m_href.append(m_base->path());
}

void UrlWriter::copy_base_query() {
    // The "/." has to come before the "?", because the query offset is taken right after it.
    finish_path();
    if (m_base->has_query()) {
        m_url.m_query_start = size();
        m_url.m_href.push_back('?');
        m_url.m_href.append(m_base->query());
    }
}

// A file URL's host, set to the empty string.
void UrlWriter::begin_empty_host() {
    // All offsets sit at the current end, so the host is empty. Setting m_has_host keeps
    // finish_path from inserting "/.".
    m_url.m_href.append("//");
    mark_no_authority();
    m_url.m_has_host = true;
}

// "Shorten a URL's path".
void UrlWriter::shorten_path() {
    // Each segment begins with "/", so cutting at the last one drops the last segment: "/a/b"
    // becomes "/a" and "/a" becomes empty. A file path that is only a drive letter, "/C:", is
    // kept.
    std::string& s = m_url.m_href;
    const std::uint32_t start = m_url.m_path_start;
    const std::string_view path(s.data() + start, s.size() - start);
    if (path.empty()) {
        return;
    }
    if (m_kind == SchemeKind::file && path.size() == 3 && path[0] == '/' &&
        url_detail::is_ascii_alpha(path[1]) && path[2] == ':') {
        return;
    }
    s.resize(start + path.rfind('/'));
}

// The URL serializer's "/." before a path that would otherwise read as a host.
void UrlWriter::finish_path() {
    if (m_path_finished) {
        return;
    }
    m_path_finished = true;
    std::string& s = m_url.m_href;
    const std::uint32_t start = m_url.m_path_start;
    if (!m_url.m_has_host && !m_url.m_opaque_path && s.size() - start > 1 && s[start] == '/' &&
        s[start + 1] == '/') {
        s.insert(start, "/.");
        m_url.m_path_start += 2;
    }
}

// Records the offset of the "?" itself. query() skips it.
void UrlWriter::begin_query() {
    finish_path();
    m_url.m_query_start = size();
    m_url.m_href.push_back('?');
}

void UrlWriter::begin_fragment() {
    finish_path();
    m_url.m_fragment_start = size();
    m_url.m_href.push_back('#');
}

// The authority, host, hostname and port states, taken together: the authority ends at the
// first "/", "?" or "#" (or "\" for special URLs), and its last "@" ends the credentials.
bool UrlWriter::authority_state() {
    // Example: in "u:p@[::1]:8080" the ":" characters inside the brackets are skipped, "]" closes
    // them, and the next ":" marks the port.
    std::string& s = m_url.m_href;
    const bool special = m_url.m_special;
    const std::uint8_t stop = special ? k_ends | k_backslash : k_ends;
    // One pass finds the end, the last "@" and the hostname's ":" (the first one after the
    // last "@" outside brackets).
    std::size_t end = m_p;
    std::size_t last_at = std::string_view::npos;
    std::size_t port_colon = std::string_view::npos;
    bool inside_brackets = false;
    const std::size_t n = m_in.size();
    while (end < n) {
        const std::uint8_t bits = scan_bits(m_in[end]);
        if ((bits & stop) != 0) {
            break;
        }
        if ((bits & k_authority_mark) != 0) {
            switch (m_in[end]) {
                case '@':
                    // Stored relative to m_p, while port_colon holds an absolute index into m_in.
                    last_at = end - m_p;
                    port_colon = std::string_view::npos;
                    inside_brackets = false;
                    break;
                case ':':
                    if (port_colon == std::string_view::npos && !inside_brackets) {
                        port_colon = end;
                    }
                    break;
                case '[':
                    inside_brackets = true;
                    break;
                default:
                    // Only "]" reaches here.
                    inside_brackets = false;
                    break;
            }
        }
        ++end;
    }
    s.append("//");
    m_url.m_username_start = size();
    const std::string_view authority = m_in.substr(m_p, end - m_p);
    const std::size_t at_sign = last_at;
    std::size_t host_begin = m_p;
    if (at_sign != std::string_view::npos) {
        // Every "@" before the last one is part of the credentials (and encoded as "%40");
        // the first ":" separates the username from the password.
        const std::string_view credentials = authority.substr(0, at_sign);
        const std::size_t colon = credentials.find(':');
        const std::string_view username = credentials.substr(0, colon);
        url_detail::append_percent_encoded(s, username, EncodeSet::userinfo);
        m_url.m_username_end = size();
        if (colon != std::string_view::npos && colon + 1 < credentials.size()) {
            s.push_back(':');
            url_detail::append_percent_encoded(s, credentials.substr(colon + 1),
                                               EncodeSet::userinfo);
        }
        if (size() != m_url.m_username_start) {
            s.push_back('@');
        }
        host_begin = m_p + at_sign + 1;
        if (host_begin == end) {
            return false;  // host-missing
        }
    } else {
        m_url.m_username_end = size();
    }
    m_url.m_host_start = size();

    // Hostname state: a ":" outside brackets starts the port.
    const std::size_t host_end = port_colon == std::string_view::npos ? end : port_colon;
    const std::string_view host = m_in.substr(host_begin, host_end - host_begin);
    if (host.empty() && (host_end < end || special)) {
        return false;  // host-missing
    }
    // parse_host appends the serialized host to s.
    if (!url_detail::parse_host(host, !special, s)) {
        return false;
    }
    m_url.m_host_end = size();
    m_url.m_has_host = true;

    // Port state.
    if (host_end < end) {
        std::uint32_t port = 0;
        const std::size_t digits_begin = host_end + 1;
        for (std::size_t i = digits_begin; i < end; ++i) {
            const char c = m_in[i];
            if (!url_detail::is_ascii_digit(c)) {
                return false;
            }
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) {
                return false;  // port-out-of-range
            }
        }
        if (digits_begin < end && static_cast<int>(port) != default_port(m_kind)) {
            m_url.m_port = static_cast<std::int32_t>(port);
            s.push_back(':');
            s.append(std::to_string(port));
        }
    }
    // m_p now stands on the "/", "?", "#" or end that closed the authority, and path_start decides
    // what to do with it.
    m_url.m_path_start = size();
    m_p = end;
    m_state = State::path_start;
    return true;
}

// "File host state".
bool UrlWriter::file_host_state() {
    std::size_t end = m_p;
    while (end < m_in.size()) {
        const char c = m_in[end];
        if (c == '/' || c == '\\' || c == '?' || c == '#') {
            break;
        }
        ++end;
    }
    const std::string_view buffer = m_in.substr(m_p, end - m_p);
    m_p = end;
    std::string& s = m_url.m_href;
    if (is_windows_drive_letter(buffer)) {
        // file-invalid-Windows-drive-letter-host: the buffer becomes the first path segment.
        begin_empty_host();
        m_path_seed = buffer;
        m_state = State::path;
        return true;
    }
    s.append("//");
    mark_no_authority();
    m_url.m_has_host = true;
    if (!buffer.empty()) {
        if (!url_detail::parse_host(buffer, false, s)) {
            return false;
        }
        if (std::string_view(s).substr(m_url.m_host_start) == "localhost") {
            s.resize(m_url.m_host_start);
        }
    }
    m_url.m_host_end = m_url.m_path_start = size();
    m_state = State::path_start;
    return true;
}

// "Path state", one segment per round.
void UrlWriter::path_state() {
    std::string& s = m_url.m_href;
    const bool special = m_url.m_special;
    const std::uint8_t stop = special ? k_ends | k_backslash : k_ends;
    const std::size_t n = m_in.size();
    while (true) {
        // Each round writes one segment with its leading "/". A dot segment is then undone by
        // resizing back to segment_start.
        const std::size_t segment_start = s.size();
        s.push_back('/');
        // Set only by the file host's drive letter case. It becomes the start of the first
        // segment.
        if (!m_path_seed.empty()) {
            s.append(m_path_seed);
            m_path_seed = {};
        }
        std::size_t run = m_p;
        while (m_p < n) {
            const char c = m_in[m_p];
            const std::uint8_t bits = scan_bits(c);
            // Bytes with none of the three bits stay in the pending run and are copied in bulk
            // later. In non-special URLs "\" has only k_backslash, so it is neither a stop nor
            // encoded and is copied as it is.
            if ((bits & (k_ends | k_backslash | k_path_encoded)) == 0) {
                ++m_p;
                continue;
            }
            if ((bits & stop) != 0) {
                break;
            }
            // Flushes the run so far and writes the byte as "%" and two hex digits, so a space
            // becomes "%20".
            if ((bits & k_path_encoded) != 0) {
                s.append(m_in.data() + run, m_p - run);
                const auto byte = static_cast<unsigned char>(c);
                const char escaped[3] = {'%', url_detail::k_hex_upper[byte >> 4],
                                         url_detail::k_hex_upper[byte & 0xF]};
                s.append(escaped, 3);
                run = m_p + 1;
            }
            ++m_p;
        }
        s.append(m_in.data() + run, m_p - run);

        const int terminator = at(m_p);
        const bool slash = terminator == '/' || (special && terminator == '\\');
        const std::string_view segment(s.data() + segment_start + 1, s.size() - segment_start - 1);
        // "/a/b/.." first drops "/..", then shorten_path drops "/b", and the missing slash adds
        // "/" to give "/a/". "/a/b/../c" gives "/a" and then "/c".
        if (is_double_dot_segment(segment)) {
            s.resize(segment_start);
            shorten_path();
            if (!slash) {
                s.push_back('/');
            }
        } else if (is_single_dot_segment(segment)) {
            // "/a/./b" keeps "/a" and goes on with "/b". A final "/a/." keeps the "/" and ends as
            // "/a/".
            s.resize(slash ? segment_start : segment_start + 1);
        } else if (m_kind == SchemeKind::file && segment_start == m_url.m_path_start &&
                   is_windows_drive_letter(segment)) {
            s[segment_start + 2] = ':';
        }
        if (slash) {
            ++m_p;
            continue;
        }
        if (terminator == '?') {
            ++m_p;
            begin_query();
            m_state = State::query;
        } else if (terminator == '#') {
            ++m_p;
            begin_fragment();
            m_state = State::fragment;
        } else {
            m_state = State::done;
        }
        return;
    }
}

// "Opaque path state".
void UrlWriter::opaque_path_state() {
    std::string& s = m_url.m_href;
    const std::size_t n = m_in.size();
    std::size_t run = m_p;
    while (m_p < n) {
        const char c = m_in[m_p];
        if (c == '?' || c == '#') {
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        // Example: "data:a b ?x" gets the opaque path "a b%20", while the inner space stays as it
        // is.
        const bool space_before_end =
            c == ' ' && m_p + 1 < n && (m_in[m_p + 1] == '?' || m_in[m_p + 1] == '#');
        if (space_before_end || url_detail::in_encode_set(byte, EncodeSet::c0_control)) {
            s.append(m_in.data() + run, m_p - run);
            const char escaped[3] = {'%', url_detail::k_hex_upper[byte >> 4],
                                     url_detail::k_hex_upper[byte & 0xF]};
            s.append(escaped, 3);
            run = m_p + 1;
        }
        ++m_p;
    }
    s.append(m_in.data() + run, m_p - run);
    const int terminator = at(m_p);
    // Skips the terminator. At the end of input this only moves past the end, where at() returns
    // -1.
    ++m_p;
    if (terminator == '?') {
        begin_query();
        m_state = State::query;
    } else if (terminator == '#') {
        begin_fragment();
        m_state = State::fragment;
    } else {
        m_state = State::done;
    }
}

// "Query state": the query runs to the first "#".
void UrlWriter::query_state() {
    const std::size_t hash = m_in.find('#', m_p);
    const std::size_t end = hash == std::string_view::npos ? m_in.size() : hash;
    // The query's end is found once, and all of it is encoded in a single call.
    url_detail::append_percent_encoded(
        m_url.m_href, m_in.substr(m_p, end - m_p),
        m_url.m_special ? EncodeSet::special_query : EncodeSet::query);
    if (hash != std::string_view::npos) {
        m_p = hash + 1;
        begin_fragment();
        m_state = State::fragment;
    } else {
        m_state = State::done;
    }
}

// "Fragment state".
void UrlWriter::fragment_state() {
    url_detail::append_percent_encoded(m_url.m_href, m_in.substr(m_p), EncodeSet::fragment);
    m_state = State::done;
}

std::optional<Url> UrlWriter::run() {
    std::string& s = m_url.m_href;
    // A size estimate only; later appends may still grow the string.
    s.reserve(m_in.size() + 16 + (m_base != nullptr ? m_base->m_href.size() : 0));
    if (m_base != nullptr) {
        m_base_kind = scheme_kind(m_base->scheme());
    }
    const std::size_t n = m_in.size();

    while (true) {
        const int c = at(m_p);
        switch (m_state) {
            case State::scheme_start: {
                // Scheme start state and scheme state.
                std::size_t i = 0;
                if (n > 0 && url_detail::is_ascii_alpha(m_in[0])) {
                    while (i < n) {
                        const char ch = m_in[i];
                        if (!(url_detail::is_ascii_alpha(ch) || url_detail::is_ascii_digit(ch) ||
                              ch == '+' || ch == '-' || ch == '.')) {
                            break;
                        }
                        ++i;
                    }
                }
                // The scheme needs a leading letter and a ":" before the end. Otherwise m_p stays
                // at 0 and the whole input is read again as a relative reference, so "1a:b" and
                // "abc" have no scheme.
                if (i == 0 || i == n || m_in[i] != ':') {
                    m_state = State::no_scheme;
                    break;
                }
                // The scheme text is lowercased in place, so "HTTP:" serializes as "http:".
                s.append(m_in.data(), i);
                for (std::size_t j = 0; j < i; ++j) {
                    s[j] = url_detail::ascii_lower(s[j]);
                }
                m_url.m_scheme_end = static_cast<std::uint32_t>(i);
                s.push_back(':');
                set_scheme_kind(scheme_kind(std::string_view(s).substr(0, i)));
                mark_no_authority();
                m_p = i + 1;
                if (m_kind == SchemeKind::file) {
                    m_state = State::file;
                } else if (m_url.m_special && m_base != nullptr &&
                           m_base->scheme() == std::string_view(s).substr(0, i)) {
                    m_state = State::special_relative_or_authority;
                } else if (m_url.m_special) {
                    m_state = State::special_authority_slashes;
                } else if (at(m_p) == '/') {
                    m_state = State::path_or_authority;
                    ++m_p;
                } else {
                    m_url.m_opaque_path = true;
                    m_state = State::opaque_path;
                }
                break;
            }
            case State::no_scheme:
                // A relative input needs a base. A base with an opaque path only takes an input
                // that starts with "#".
                if (m_base == nullptr || (m_base->m_opaque_path && c != '#')) {
                    return std::nullopt;
                }
                // Example: base "mailto:x?y#old" with "#z" gives "mailto:x?y#z". The base's
                // serialization is already complete, so finish_path must not run.
                if (m_base->m_opaque_path) {
                    const Url& b = *m_base;
                    m_url = b;
                    if (b.m_fragment_start != Url::k_none) {
                        m_url.m_href.resize(b.m_fragment_start);
                        m_url.m_fragment_start = Url::k_none;
                    }
                    set_scheme_kind(m_base_kind);
                    m_path_finished = true;
                    ++m_p;
                    begin_fragment();
                    m_state = State::fragment;
                } else if (m_base_kind != SchemeKind::file) {
                    m_state = State::relative;
                } else {
                    m_state = State::file;
                }
                break;
            case State::special_relative_or_authority:
                // "//" here starts a new authority; anything else resolves against the base
                // without consuming input.
                if (c == '/' && at(m_p + 1) == '/') {
                    m_state = State::special_authority_ignore_slashes;
                    m_p += 2;
                } else {
                    m_state = State::relative;
                }
                break;
            case State::path_or_authority:
                // The first "/" was consumed by the scheme state. With no second "/", the path
                // state writes its own "/", so "foo:/a" gets the path "/a".
                if (c == '/') {
                    m_state = State::authority;
                    ++m_p;
                } else {
                    m_state = State::path;
                }
                break;
            case State::relative:
                copy_base_scheme();
                if (c == '/' || (m_url.m_special && c == '\\')) {
                    m_state = State::relative_slash;
                    ++m_p;
                    break;
                }
                copy_base_authority();
                copy_base_path();
                if (c == '?') {
                    ++m_p;
                    begin_query();
                    m_state = State::query;
                } else if (c == '#') {
                    copy_base_query();
                    ++m_p;
                    begin_fragment();
                    m_state = State::fragment;
                } else if (c != -1) {
                    shorten_path();
                    m_state = State::path;
                } else {
                    copy_base_query();
                    m_state = State::done;
                }
                break;
            case State::relative_slash:
                if (m_url.m_special && (c == '/' || c == '\\')) {
                    m_state = State::special_authority_ignore_slashes;
                    ++m_p;
                } else if (c == '/') {
                    m_state = State::authority;
                    ++m_p;
                } else {
                    copy_base_authority();
                    m_state = State::path;
                }
                break;
            case State::special_authority_slashes:
                if (c == '/' && at(m_p + 1) == '/') {
                    m_p += 2;
                }
                m_state = State::special_authority_ignore_slashes;
                break;
            case State::special_authority_ignore_slashes:
                while (at(m_p) == '/' || at(m_p) == '\\') {
                    ++m_p;
                }
                m_state = State::authority;
                break;
            case State::authority:
                if (!authority_state()) {
                    return std::nullopt;
                }
                break;
            case State::file: {
                // Arriving from no_scheme leaves the href empty, so "file:" is always written
                // afresh.
                s.assign("file:");
                m_url.m_scheme_end = 4;
                set_scheme_kind(SchemeKind::file);
                mark_no_authority();
                const bool file_base = m_base != nullptr && m_base_kind == SchemeKind::file;
                if (c == '/' || c == '\\') {
                    m_state = State::file_slash;
                    ++m_p;
                } else if (file_base) {
                    copy_base_authority();
                    copy_base_path();
                    if (c == '?') {
                        ++m_p;
                        begin_query();
                        m_state = State::query;
                    } else if (c == '#') {
                        copy_base_query();
                        ++m_p;
                        begin_fragment();
                        m_state = State::fragment;
                    } else if (c != -1) {
                        if (!starts_with_windows_drive_letter(m_in.substr(m_p))) {
                            shorten_path();
                        } else {
                            s.resize(m_url.m_path_start);
                        }
                        m_state = State::path;
                    } else {
                        copy_base_query();
                        m_state = State::done;
                    }
                } else {
                    begin_empty_host();
                    m_state = State::path;
                }
                break;
            }
            case State::file_slash:
                if (c == '/' || c == '\\') {
                    m_state = State::file_host;
                    ++m_p;
                    break;
                }
                if (m_base != nullptr && m_base_kind == SchemeKind::file) {
                    copy_base_authority();
                    const std::string_view base_path = m_base->path();
                    if (!starts_with_windows_drive_letter(m_in.substr(m_p)) &&
                        base_path.size() >= 3 && url_detail::is_ascii_alpha(base_path[1]) &&
                        base_path[2] == ':' && (base_path.size() == 3 || base_path[3] == '/')) {
                        s.append(base_path.substr(0, 3));
                    }
                } else {
                    begin_empty_host();
                }
                m_state = State::path;
                break;
            case State::file_host:
                if (!file_host_state()) {
                    return std::nullopt;
                }
                break;
            case State::path_start:
                if (m_url.m_special) {
                    if (c == '/' || c == '\\') {
                        ++m_p;
                    }
                    m_state = State::path;
                } else if (c == '?') {
                    ++m_p;
                    begin_query();
                    m_state = State::query;
                } else if (c == '#') {
                    ++m_p;
                    begin_fragment();
                    m_state = State::fragment;
                } else if (c != -1) {
                    if (c == '/') {
                        ++m_p;
                    }
                    m_state = State::path;
                } else {
                    m_state = State::done;
                }
                break;
            case State::path:
                path_state();
                break;
            case State::opaque_path:
                opaque_path_state();
                break;
            case State::query:
                query_state();
                break;
            case State::fragment:
                fragment_state();
                break;
            case State::done:
                // Runs even when a query or fragment already called it; the flag makes the second
                // call return at once.
                finish_path();
                return std::move(m_url);
        }
    }
}

void UrlWriter::append_query(Url& url, std::string_view serialized_pairs) {
    std::string& s = url.m_href;
    const std::uint32_t at = url.m_fragment_start != Url::k_none
                                 ? url.m_fragment_start
                                 : static_cast<std::uint32_t>(s.size());
    std::string piece;
    if (url.m_query_start == Url::k_none) {
        piece.push_back('?');
    } else if (at > url.m_query_start + 1) {
        piece.push_back('&');
    }
    piece.append(serialized_pairs);
    s.insert(at, piece);
    if (url.m_query_start == Url::k_none) {
        url.m_query_start = at;
    }
    if (url.m_fragment_start != Url::k_none) {
        url.m_fragment_start += static_cast<std::uint32_t>(piece.size());
    }
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
    // Offsets are 32-bit; percent-encoding at most triples the input.
    if (input.size() > k_max_input_size) {
        return std::nullopt;
    }
    // Remove leading and trailing C0 control or space.
    while (!input.empty() && is_c0_control_or_space(input.front())) {
        input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_control_or_space(input.back())) {
        input.remove_suffix(1);
    }
    // Remove all ASCII tab or newline; the input is a scalar value string, so invalid UTF-8
    // reads as U+FFFD.
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    scan_input(input, has_tab_or_newline, has_non_ascii);
    std::string cleaned;
    if (has_tab_or_newline) {
        cleaned.reserve(input.size());
        for (char c : input) {
            if (!is_tab_or_newline(c)) {
                cleaned.push_back(c);
            }
        }
        // input now views cleaned. Both cleaned and replaced outlive run(), and the resulting Url
        // holds its own href.
        input = cleaned;
    }
    std::string replaced;
    // Only non-ASCII input can hold invalid UTF-8, so pure ASCII input skips the check.
    if (has_non_ascii && !is_valid_utf8(input)) {
        replaced = to_valid_utf8(input);
        input = replaced;
    }
    // A failure in any state gives std::nullopt.
    return UrlWriter(input, base).run();
}

std::string url_origin(const Url& url) {
    switch (scheme_kind(url.scheme())) {
        case SchemeKind::http:
        case SchemeKind::https:
        case SchemeKind::ws:
        case SchemeKind::wss:
        case SchemeKind::ftp: {
            std::string origin(url.scheme());
            origin.append("://");
            origin.append(url.host());
            if (const auto port = url.port()) {
                origin.push_back(':');
                origin.append(std::to_string(*port));
            }
            return origin;
        }
        case SchemeKind::file:
            return "null";
        case SchemeKind::other:
            break;
    }
    if (url.scheme() == "blob") {
        if (const auto inner = parse_url(url.path())) {
            const SchemeKind kind = scheme_kind(inner->scheme());
            if (kind == SchemeKind::http || kind == SchemeKind::https) {
                return url_origin(*inner);
            }
        }
    }
    return "null";
}

void append_query_pairs(Url& url, const QueryPairs& pairs) {
    // An empty list leaves the URL untouched, so no bare "?" appears.
    if (!pairs.empty()) {
        UrlWriter::append_query(url, serialize_query_pairs(pairs));
    }
}

void append_query_pairs(
    Url& url, std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    if (pairs.size() != 0) {
        UrlWriter::append_query(url, serialize_query_pairs(pairs));
    }
}

}  // namespace quorvanta::base
