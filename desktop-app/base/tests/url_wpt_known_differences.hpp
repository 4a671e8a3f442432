/*
 * Lists the web-platform-tests URL cases expected to fail because libidn2 refuses one of their
 * code points, and tags each with the reason. A row is identified by its data file together with
 * its exact input. The table is constexpr and holds only views of string literals, so it exists
 * for the whole program and needs no start-up work.
 */
#pragma once

// Cases of the web-platform-tests URL data that cannot pass on libidn2: it enforces IDNA2008's
// DISALLOWED property, and its Unicode tables are older than the data's. (Mapping changes of
// newer Unicode versions are applied before libidn2, in url_idna.cpp; these are the cases that
// remain.) Each row names the first code point that libidn2 refuses; the tests report the rows
// and fail when one of them starts to pass, so that the list stays exact.

#include <string_view>

namespace quorvanta::base {

// Gives the two reasons a case cannot pass. An idna2008_disallowed row keeps failing as long as
// libidn2 follows IDNA2008. An older_tables row may start to pass once libidn2's Unicode tables
// are updated, and the tests then fail until that row is removed.
enum class LibIdn2Refusal {
    // IDNA2008 disallows the code point (a symbol, punctuation mark or number); UTS #46 keeps it.
    idna2008_disallowed,
    // The code point's assignment or mapping is newer than libidn2's Unicode tables.
    older_tables,
};

// Describes one expected failure. Every field is a view, so a row must point at storage that
// outlives it; string literals, as the table uses, do.
struct KnownDifference {
    // Holds the data file's bare name, the same name the test file loads, such as
    // "IdnaTestV2.json". The same input text could occur in more than one file, so the file is
    // part of a row's identity.
    std::string_view file;
    std::string_view input;
    // Holds the first code point of the input that libidn2 refuses, which need not be the input's
    // first non-ASCII one. In urltestdata.json the input may hold it only percent-encoded, because
    // a URL host is percent-decoded before domain-to-ASCII processing.
    char32_t code_point;
    // Records why libidn2 refuses code_point. Only the older_tables rows are expected to change
    // when libidn2's Unicode tables are updated.
    LibIdn2Refusal refusal;
};

inline constexpr auto k_idna2008_disallowed = LibIdn2Refusal::idna2008_disallowed;
inline constexpr auto k_older_tables = LibIdn2Refusal::older_tables;

// clang-format off
inline constexpr KnownDifference k_known_differences[] = {
    {"urltestdata.json", "ftp://%e2%98%83", U'\U00002603', k_idna2008_disallowed},
    {"urltestdata.json", "https://%e2%98%83", U'\U00002603', k_idna2008_disallowed},
    {"toascii.json", "a\u2020--", U'\U00002020', k_idna2008_disallowed},
    {"toascii.json", "-\u2020", U'\U00002020', k_idna2008_disallowed},
    {"toascii.json", "x01234567890123456789012345678901234567890123456789012345678901\u2020", U'\U00002020', k_idna2008_disallowed},
    {"toascii.json", "www.lookout\u2027net", U'\U00002027', k_idna2008_disallowed},
    {"toascii.json", "\u2665.net", U'\U00002665', k_idna2008_disallowed},
    {"toascii.json", "\U0002F868.com", U'\U0002F868', k_older_tables},
    {"IdnaTestV2.json", "\u00A1", U'\U000000A1', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u19DA", U'\U000019DA', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u2615", U'\U00002615', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", U'\U0002F868', k_older_tables},
    {"IdnaTestV2.json", "\U0001E937.\U00010B90\U0001E881\U00010E60\u0624", U'\U00010E60', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U0001E937.\U00010B90\U0001E881\U00010E60\u0648\u0654", U'\U00010E60', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U0001E915.\U00010B90\U0001E881\U00010E60\u0648\u0654", U'\U00010E60', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U0001E915.\U00010B90\U0001E881\U00010E60\u0624", U'\U00010E60', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u00DF\uFF61\U000102F3\u10AC\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u00DF\u3002\U000102F3\u10AC\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u00DF\u3002\U000102F3\u2D0C\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "SS\u3002\U000102F3\u10AC\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "ss\u3002\U000102F3\u2D0C\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "Ss\u3002\U000102F3\u10AC\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "ss.\U000102F3\u2D0C\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "SS.\U000102F3\u10AC\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "Ss.\U000102F3\u10AC\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u00DF.\U000102F3\u2D0C\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u00DF\uFF61\U000102F3\u2D0C\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "SS\uFF61\U000102F3\u10AC\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "ss\uFF61\U000102F3\u2D0C\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "Ss\uFF61\U000102F3\u10AC\u0FB8", U'\U000102F3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD\uFF61\U0001D320\u00DF\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD\u3002\U0001D320\u00DF\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD\u3002\U0001D320SS\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD\u3002\U0001D320ss\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD\u3002\U0001D320Ss\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD.\U0001D320ss\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD.\U0001D320SS\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD.\U0001D320Ss\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD.\U0001D320\u00DF\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD\uFF61\U0001D320SS\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD\uFF61\U0001D320ss\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u16AD\uFF61\U0001D320Ss\U00016AF1", U'\U0001D320', k_idna2008_disallowed},
    {"IdnaTestV2.json", "-\U000102F7\U00016F91\u3002\U000E01AC", U'\U000102F7', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", U'\U000102F8', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", U'\U000102F8', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u2D1A\U000102F8\U000E0104\u30025\uD7F6\u103A", U'\U000102F8', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u2D1A\U000102F8.5\uD7F6\u103A", U'\U000102F8', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u10BA\U000102F8.5\uD7F6\u103A", U'\U000102F8', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u2D1A\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", U'\U000102F8', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u1859.\u226F\U000102F2\u2260", U'\U000102F2', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u1859.>\u0338\U000102F2=\u0338", U'\U000102F2', k_idna2008_disallowed},
    {"IdnaTestV2.json", "9\u9681\u2BEE.", U'\U00002BEE', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u3A1B\U00018C4E.\u30027\u0D01", U'\U00018C4E', k_older_tables},
    {"IdnaTestV2.json", "ss\uAAF6\u18A5.\u22B6\u2D21\u2D16", U'\U000022B6', k_idna2008_disallowed},
    {"IdnaTestV2.json", "SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", U'\U000022B6', k_idna2008_disallowed},
    {"IdnaTestV2.json", "Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", U'\U000022B6', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u2260\u3002\U0001F7B3\U0001D7F2", U'\U0001F7B3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "=\u0338\u3002\U0001F7B3\U0001D7F2", U'\U0001F7B3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u2260\u3002\U0001F7B36", U'\U0001F7B3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "=\u0338\u3002\U0001F7B36", U'\U0001F7B3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u2260.\U0001F7B36", U'\U0001F7B3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "=\u0338.\U0001F7B36", U'\U0001F7B3', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U0001F57C\uFF0E\uFFA0", U'\U0001F57C', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U0001F57C.\u1160", U'\U0001F57C', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U0001F57C.", U'\U0001F57C', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U00010A57.\u2D09\u2D15", U'\U00010A57', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U00010A57.\u10A9\u10B5", U'\U00010A57', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U00010A57.\u10A9\u2D15", U'\U00010A57', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U0003293120.\u97F3.\uA8661.", U'\U00032931', k_older_tables},
    {"IdnaTestV2.json", "\U00032B9A9\uA369\u17D3.ss", U'\U00032B9A', k_older_tables},
    {"IdnaTestV2.json", "\U00032B9A9\uA369\u17D3.SS", U'\U00032B9A', k_older_tables},
    {"IdnaTestV2.json", "\uA5F7\U00011180.\u075D\U00010A52", U'\U00010A52', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u03C2.\u0641\u0645\u064A\U0001F79B1.", U'\U0001F79B', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u03A3.\u0641\u0645\u064A\U0001F79B1.", U'\U0001F79B', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\u03C3.\u0641\u0645\u064A\U0001F79B1.", U'\U0001F79B', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U000E0193\u26CF-\u3002\uA852", U'\U000026CF', k_idna2008_disallowed},
    {"IdnaTestV2.json", "1\U0001DA19\u2E16.", U'\U00002E16', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U0001F0B4\u10AB.\u226E", U'\U0001F0B4', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U0001F0B4\u10AB.<\u0338", U'\U0001F0B4', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U0001F0B4\u2D0B.<\u0338", U'\U0001F0B4', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U0001F0B4\u2D0B.\u226E", U'\U0001F0B4', k_idna2008_disallowed},
    {"IdnaTestV2.json", "84\U0001D23B.\U000102F5\u26E7", U'\U0001D23B', k_idna2008_disallowed},
    {"IdnaTestV2.json", "-\uFF61\u2E90", U'\U00002E90', k_idna2008_disallowed},
    {"IdnaTestV2.json", "-\u3002\u2E90", U'\U00002E90', k_idna2008_disallowed},
    {"IdnaTestV2.json", "\U000102F7.", U'\U000102F7', k_idna2008_disallowed},
};
// clang-format on

}  // namespace quorvanta::base
