/*
 * Parses and checks an update server's release manifest, then picks the download for the running
 * platform. parse_release_json reads the body and records every repeated object key.
 * read_release_manifest checks types, required fields, the version, the publication date and those
 * repeats, then fills either a per-platform map or a single top-level download. choose_update
 * compares the manifest version with the running one and picks among the platform names in the
 * caller's order. read_release_manifest_text joins the first two steps, and every failure is an
 * UpdateError whose message names the field and, below the top level, its JSON pointer.
 */
#include <utility>

#include <quorvanta/base/url.hpp>
#include <quorvanta/core/updates/manifest.hpp>

namespace quorvanta::core::updates {

namespace {

// Wraps a message in the InvalidManifest kind, which most shape failures here use; a missing
// top-level url or signature and a bad pub_date use their own constructors instead.
UpdateError invalid_manifest(std::string message) {
    return UpdateError{UpdateErrorKind::InvalidManifest, std::move(message)};
}

// Extends a JSON pointer by one object key through the base token helper; the result names a
// platform entry both in error messages and in the duplicate lookups made while reading that
// entry.
std::string pointer_to(std::string_view parent, std::string_view key) {
    std::string pointer(parent);
    base::detail::append_json_pointer_token(pointer, key);
    return pointer;
}

// The (object pointer, key) of one recorded repetition, whether the reader keeps the
// repetitions as a set or as a map to the replaced values.
template <typename Entry>
const std::pair<std::string, std::string>& duplicate_of(const Entry& entry) {
    // The requires test is decided at compile time, so only the branch that fits ReleaseJson's
    // duplicate container is instantiated: for a map entry the pair is its key, for a set entry it
    // is the element itself.
    if constexpr (requires { entry.first.first; }) {
        return entry.first;
    } else {
        return entry;
    }
}

bool repeated(const ReleaseJson& json, std::string_view object_pointer, std::string_view key) {
    // Owned strings are built because the lookup key is a pair of std::string; the match is exact
    // on both parts, and read_release_manifest passes an empty pointer for the root object.
    return json.duplicates.contains(
        std::pair<std::string, std::string>(std::string(object_pointer), std::string(key)));
}

// The member `key` of the object at `object_pointer`, or nothing when it is absent or
// null. Fails when the text gives the key twice.
base::Result<const base::Json*, UpdateError> member(const ReleaseJson& json,
                                                    const base::Json& object,
                                                    std::string_view object_pointer,
                                                    std::string_view key) {
    // The repeat is refused before any value is read, so which of the repeated values the lookup
    // would return never matters.
    if (repeated(json, object_pointer, key)) {
        std::string where = object_pointer.empty() ? "" : " at " + std::string(object_pointer);
        return base::Unexpected(
            invalid_manifest("duplicate field `" + std::string(key) + "`" + where));
    }
    const base::Json* value = base::json_object_get(object, key);
    // A JSON null counts as absent, so a null notes member reads the same as no notes key at all.
    if (value != nullptr && value->is_null()) {
        value = nullptr;
    }
    return value;
}

base::Result<std::optional<std::string>, UpdateError> optional_text(const ReleaseJson& json,
                                                                    const base::Json& object,
                                                                    std::string_view object_pointer,
                                                                    std::string_view key) {
    // Three outcomes: an error for a repeated key or a non-string value, an empty optional for an
    // absent or null member, and the text otherwise.
    auto value = member(json, object, object_pointer, key);
    if (!value) {
        return base::Unexpected(std::move(value).error());
    }
    if (*value == nullptr) {
        return std::optional<std::string>();
    }
    // For example, a numeric version fails here as a type error, not later as a missing field.
    if (!(*value)->is_string()) {
        return base::Unexpected(
            invalid_manifest("invalid type: " + std::string((*value)->type_name()) +
                             ", expected a string for `" + std::string(key) + "`" +
                             (object_pointer.empty() ? "" : " at ") + std::string(object_pointer)));
    }
    return std::optional<std::string>((*value)->get<std::string>());
}

// Accepts whatever base::parse_url parses; `where` is appended verbatim, so callers pass " at "
// plus the entry pointer, or nothing for the top level.
base::Result<void, UpdateError> check_url(std::string_view url, std::string_view where) {
    if (!base::parse_url(url)) {
        return base::Unexpected(invalid_manifest("invalid value for `url`" + std::string(where) +
                                                 ": " + std::string(url)));
    }
    return {};
}

// Both fields are read before either is required, so errors come in this order: url type,
// signature type, missing url, missing signature, url syntax. Missing fields here stay
// InvalidManifest with the entry pointer, unlike the top-level MissingUrl and MissingSignature
// kinds.
base::Result<PlatformEntry, UpdateError> read_platform_entry(const ReleaseJson& json,
                                                             const base::Json& entry,
                                                             const std::string& pointer) {
    if (!entry.is_object()) {
        return base::Unexpected(invalid_manifest("invalid type: " + std::string(entry.type_name()) +
                                                 ", expected an object at " + pointer));
    }
    auto url = optional_text(json, entry, pointer, "url");
    if (!url) {
        return base::Unexpected(std::move(url).error());
    }
    auto signature = optional_text(json, entry, pointer, "signature");
    if (!signature) {
        return base::Unexpected(std::move(signature).error());
    }
    if (!*url) {
        return base::Unexpected(invalid_manifest("missing field `url` at " + pointer));
    }
    if (!*signature) {
        return base::Unexpected(invalid_manifest("missing field `signature` at " + pointer));
    }
    // Only the url's syntax is checked here; the signature is kept as any string.
    if (auto ok = check_url(**url, " at " + pointer); !ok) {
        return base::Unexpected(std::move(ok).error());
    }
    return PlatformEntry{std::move(**url), std::move(**signature)};
}

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads `count` digits at `pos` into `value`.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    // The span is checked first, so a short text fails instead of reading past its end; at most
    // four digits are asked for, so value cannot overflow. On failure value may be partly written,
    // and callers only use it after true.
    if (pos + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!is_digit(text[i])) {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not. month must already lie in 1..12,
    // since it indexes k_days.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : k_days[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
    // full-date "T" partial-time time-offset
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // digits bounds-checks on its own, so reading the year before testing text.size() is harmless;
    // once size is at least 20, every fixed index up to 19 read here and below is in range. A
    // lowercase t separator is accepted.
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return false;
    }
    // month is range-checked before days_in_month in the same || chain, so k_days is never indexed
    // out of range. second may be 60 for a leap second. "2023-02-29T00:00:00Z" fails because
    // days_in_month(2023, 2) is 28.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return false;
    }
    std::size_t pos = 19;
    // A fraction needs at least one digit and may have any number of them: ".5" and ".123456"
    // pass, a bare "." fails.
    if (text[pos] == '.') {
        const std::size_t start = ++pos;
        while (pos < text.size() && is_digit(text[pos])) {
            ++pos;
        }
        if (pos == start) {
            return false;
        }
    }
    // After the seconds and any fraction a zone must follow, so "2024-01-01T00:00:00" alone fails.
    if (pos >= text.size()) {
        return false;
    }
    if (text[pos] == 'Z' || text[pos] == 'z') {
        return pos + 1 == text.size();
    }
    int offset_hour = 0, offset_minute = 0;
    // A numeric offset is exactly six characters that end the text, as in "+05:30"; "+5:30" or
    // "+05:30Z" fails, as does an offset hour above 23.
    return (text[pos] == '+' || text[pos] == '-') && pos + 6 == text.size() &&
           digits(text, pos + 1, 2, offset_hour) && text[pos + 3] == ':' &&
           digits(text, pos + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

base::Result<base::Version, std::string> parse_release_version(std::string_view text) {
    // Any run of leading 'v' characters is dropped, so "v1.2.3" and "vv1.2.3" both reach
    // parse_version as "1.2.3". Empty text, or text made only of 'v's, is passed on as an empty
    // view for parse_version to judge.
    const std::size_t start = text.find_first_not_of('v');
    return base::parse_version(start == std::string_view::npos ? std::string_view()
                                                               : text.substr(start));
}

base::Result<ReleaseJson, UpdateError> parse_release_json(std::string_view body) {
    ReleaseJson json;
    // Repeated keys are recorded in json.duplicates rather than lost, so read_release_manifest can
    // refuse them; the default depth limit is passed to the reader.
    auto value = base::detail::read_json_text_keeping_duplicates(body, base::k_default_json_depth,
                                                                 json.duplicates);
    if (!value) {
        // Unreadable text gets the NotJson kind, which keeps syntax failures apart from the
        // InvalidManifest shape failures.
        return base::Unexpected(UpdateError{UpdateErrorKind::NotJson, std::move(value).error()});
    }
    json.value = std::move(*value);
    return json;
}

base::Result<ReleaseManifest, UpdateError> read_release_manifest(const ReleaseJson& json) {
    const base::Json& root = json.value;
    if (!root.is_object()) {
        return base::Unexpected(invalid_manifest("invalid type: " + std::string(root.type_name()) +
                                                 ", expected a release manifest"));
    }
    // A key given twice in the manifest's own objects (the top level, `platforms` and
    // its entries) refuses it; repeats inside unknown members do not matter.
    for (const auto& entry : json.duplicates) {
        const auto& [pointer, key] = duplicate_of(entry);
        constexpr std::string_view k_platforms = "/platforms";
        // A pointer belongs to the manifest when it is the root, "/platforms" itself, or
        // "/platforms/" plus one token with no further slash. "/platforms/linux" counts,
        // "/platforms/linux/extra" does not, because find searches from index 11, just past
        // "/platforms/".
        const bool own = pointer.empty() || pointer == k_platforms ||
                         (pointer.starts_with("/platforms/") &&
                          pointer.find('/', k_platforms.size() + 1) == std::string::npos);
        if (own) {
            // The first qualifying repeat in the container's iteration order supplies the message.
            return base::Unexpected(invalid_manifest("duplicate field `" + key + "`" +
                                                     (pointer.empty() ? "" : " at " + pointer)));
        }
    }
    ReleaseManifest manifest;

    // version is required and must parse; a wrong type is reported before the missing-field error,
    // because optional_text fails first.
    auto version = optional_text(json, root, "", "version");
    if (!version) {
        return base::Unexpected(std::move(version).error());
    }
    if (!*version) {
        return base::Unexpected(invalid_manifest("missing field `version`"));
    }
    auto parsed = parse_release_version(**version);
    if (!parsed) {
        return base::Unexpected(invalid_manifest("invalid value for `version`: " + parsed.error()));
    }
    manifest.version = std::move(*parsed);

    auto notes = optional_text(json, root, "", "notes");
    if (!notes) {
        return base::Unexpected(std::move(notes).error());
    }
    manifest.notes = std::move(*notes);

    auto pub_date = optional_text(json, root, "", "pub_date");
    if (!pub_date) {
        return base::Unexpected(std::move(pub_date).error());
    }
    // pub_date is optional, but when present it must pass is_rfc3339_date_time, and a failure has
    // its own InvalidPubDate kind.
    if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
        return base::Unexpected(invalid_pub_date_error(**pub_date));
    }
    manifest.pub_date = std::move(*pub_date);

    auto platforms = member(json, root, "", "platforms");
    if (!platforms) {
        return base::Unexpected(std::move(platforms).error());
    }
    // When platforms is present and not null, only the map is built; top-level url and signature
    // are then neither read nor checked. An empty platforms object is accepted and gives an empty
    // map.
    if (*platforms != nullptr) {
        const base::Json& object = **platforms;
        if (!object.is_object()) {
            return base::Unexpected(
                invalid_manifest("invalid type: " + std::string(object.type_name()) +
                                 ", expected an object for `platforms`"));
        }
        // Keys are platform names and are unique, since repeats under /platforms were refused
        // above.
        std::map<std::string, PlatformEntry> entries;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (repeated(json, "/platforms", it.key())) {
                return base::Unexpected(
                    invalid_manifest("duplicate platform `" + it.key() + "` in `platforms`"));
            }
            auto entry = read_platform_entry(json, it.value(), pointer_to("/platforms", it.key()));
            if (!entry) {
                return base::Unexpected(std::move(entry).error());
            }
            entries.emplace(it.key(), std::move(*entry));
        }
        manifest.platforms = std::move(entries);
    } else {
        // Without platforms, the top-level url and signature are required and become the single
        // download; either one missing gets the MissingUrl or MissingSignature kind.
        auto url = optional_text(json, root, "", "url");
        if (!url) {
            return base::Unexpected(std::move(url).error());
        }
        auto signature = optional_text(json, root, "", "signature");
        if (!signature) {
            return base::Unexpected(std::move(signature).error());
        }
        if (!*url) {
            return base::Unexpected(missing_url_error());
        }
        if (!*signature) {
            return base::Unexpected(missing_signature_error());
        }
        if (auto ok = check_url(**url, ""); !ok) {
            return base::Unexpected(std::move(ok).error());
        }
        manifest.download = PlatformEntry{std::move(**url), std::move(**signature)};
    }
    // The whole root document is kept so that choose_update can copy it into the update record.
    manifest.json = root;
    return manifest;
}

base::Result<ReleaseManifest, UpdateError> read_release_manifest_text(std::string_view body) {
    auto json = parse_release_json(body);
    if (!json) {
        return base::Unexpected(std::move(json).error());
    }
    return read_release_manifest(*json);
}

base::Result<std::optional<UpdateRecord>, UpdateError> choose_update(
    const ReleaseManifest& manifest, const base::Version& running,
    std::span<const std::string> target_names) {
    // An equal or older manifest version gives an empty optional, not an error; running 1.2.0
    // against manifest 1.2.0 means no update. Only operator> is needed.
    if (!(manifest.version > running)) {
        return std::optional<UpdateRecord>();
    }
    UpdateRecord record;
    record.version = base::format_version(manifest.version);
    record.current_version = base::format_version(running);
    record.notes = manifest.notes;
    record.pub_date = manifest.pub_date;
    record.manifest = manifest.json;

    if (manifest.platforms) {
        const PlatformEntry* chosen = nullptr;
        // Names are tried in the caller's order and the first one present wins. With
        // ["linux-x86_64-appimage", "linux-x86_64"] and both keys present, the first is chosen and
        // recorded as the target.
        for (const std::string& name : target_names) {
            if (auto found = manifest.platforms->find(name); found != manifest.platforms->end()) {
                chosen = &found->second;
                record.target = name;
                break;
            }
        }
        // An empty target_names list always ends here.
        if (chosen == nullptr) {
            return base::Unexpected(platform_not_found_error(target_names));
        }
        record.download_url = chosen->url;
        record.signature = chosen->signature;
    } else if (manifest.download) {
        record.download_url = manifest.download->url;
        record.signature = manifest.download->signature;
    } else {
        return base::Unexpected(missing_url_error());
    }
    return std::optional<UpdateRecord>(std::move(record));
}

}  // namespace quorvanta::core::updates
