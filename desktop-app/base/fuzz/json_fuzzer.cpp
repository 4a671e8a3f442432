// Feeds arbitrary bytes to the strict JSON reader and to a record read from text;
// whatever the reader accepts must write back to a text it accepts again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/base/json.hpp>

namespace {

namespace base = quorvanta::base;

struct Entry {
    std::string id;
    std::string text;
};

constexpr auto json_record_spec(base::JsonTag<Entry>) {
    return base::json_record<Entry>(
        "Entry", base::json_field("id", &Entry::id),
        base::json_field("text", &Entry::text, base::JsonPresence::defaulted));
}

struct Sample {
    std::optional<std::string> name;
    std::int64_t count = 0;
    std::map<std::string, std::vector<Entry>> groups;
    bool flag = true;
};

constexpr auto json_record_spec(base::JsonTag<Sample>) {
    return base::json_record<Sample>(
        "Sample", base::json_field("name", &Sample::name, base::JsonPresence::key_defaulted),
        base::json_field("count", &Sample::count),
        base::json_field("groups", &Sample::groups, base::JsonPresence::defaulted),
        base::json_field("flag", &Sample::flag, base::JsonPresence::defaulted));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto json = base::read_json_text(text, 32)) {
        const std::string compact = base::write_json_compact(*json);
        if (!base::read_json_text(compact, 32)) {
            std::abort();
        }
        (void)base::write_json_pretty(*json);
    }

    // Records skip what they do not name without recursing: no depth bound needed.
    if (auto sample = base::read_json_record_text<Sample>(text, SIZE_MAX)) {
        const std::string written = base::write_json_record_compact(*sample);
        auto again = base::read_json_record_text<Sample>(written);
        if (!again || base::write_json_record_compact(*again) != written) {
            std::abort();
        }
    }
    return 0;
}
