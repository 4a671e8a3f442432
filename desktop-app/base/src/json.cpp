/*
 * Reads JSON text into Json or SortedJson values through nlohmann's SAX interface with a
 * StrictBuilder. Along the way it refuses what the library would otherwise let through: a leading
 * byte-order mark, NUL bytes, binary values, nesting beyond the caller's limit, and repeated
 * object keys unless a keep-duplicates entry point is used. In keep-last mode the builder records
 * each repeated key with the JSON pointer of its object and, when asked, the values it replaced.
 * The writers dump compact or two-space indented text.
 */
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <quorvanta/base/json.hpp>

namespace quorvanta::base {
namespace {

// With refuse, the parse fails on the first repeated key. With keep_last, the key stays at its
// first position and takes the last value.
enum class DuplicateKeys { refuse, keep_last };

// Builds a Json value from nlohmann's SAX events, adding what its own parser does
// not check: repeated keys, nesting depth. An open object gathers its members in
// a vector of its own (with a key index, so wide objects stay linear) and moves
// them into the value when it closes: the members of an ordered_json object have
// a const key, so growing that vector would copy every member value, recursively.
template <typename J>
class StrictBuilder {
  public:
    // duplicates and replaced may be null, and replaced is only filled when J is Json.
    StrictBuilder(std::size_t max_depth, DuplicateKeys mode, detail::JsonDuplicateKeys* duplicates,
                  detail::JsonReplacedValues* replaced)
        : m_max_depth(max_depth), m_mode(mode), m_duplicates(duplicates), m_replaced(replaced) {}

    bool null() { return add(J(nullptr)); }
    bool boolean(bool value) { return add(J(value)); }
    bool number_integer(typename J::number_integer_t value) { return add(J(value)); }
    bool number_unsigned(typename J::number_unsigned_t value) { return add(J(value)); }
    bool number_float(typename J::number_float_t value, const typename J::string_t&) {
        return add(J(value));
    }
    bool string(typename J::string_t& value) { return add(J(std::move(value))); }
    bool binary(typename J::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(J::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(J::array()); }
    bool end_array() { return close(); }

    // Each new key gets a member slot and an index entry, and m_slot then points at the slot the
    // next value fills. Example with keep_last: {"a":1,"b":2,"a":3} ends as a:3, b:2. The pair
    // ("", "a") goes to duplicates, and the replaced value 1 is stored under ("", "a").
    bool key(typename J::string_t& key) {
        Frame& frame = m_stack.back();
        const auto [found, inserted] = frame.keys.try_emplace(key, frame.members.size());
        if (inserted) {
            frame.members.emplace_back(key, J());
            m_slot = &frame.members.back().second;
        } else {
            if (m_mode == DuplicateKeys::refuse) {
                return fail("duplicate key \"" + key + "\"");
            }
            m_slot = &frame.members[found->second].second;
            if (m_duplicates != nullptr) {
                m_duplicates->emplace(pointer(), key);
            }
            if constexpr (std::is_same_v<J, Json>) {
                if (m_replaced != nullptr) {
                    (*m_replaced)[{pointer(), key}].push_back(std::move(*m_slot));
                }
            }
            *m_slot = J();
        }
        // Kept for place(), which turns it into the child's pointer token when the value that
        // follows opens an object or array.
        m_key = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // Keeps the first message, so a message set earlier by fail() or a previous error is not
        // overwritten.
        if (m_error.empty()) {
            m_error = error.what();
        }
        return false;
    }

    const std::string& error() const { return m_error; }
    // Moves the root out, so the builder no longer holds the value afterwards.
    J take() { return std::move(m_root); }

  private:
    // One frame per open container. value points at the container inside its parent, and token is
    // its escaped name there, which pointer() joins. members and keys are used only for objects.
    struct Frame {
        J* value;
        std::string token;  // how the parent names this container, escaped
        std::vector<std::pair<std::string, J>> members;
        std::unordered_map<std::string, std::size_t> keys;
    };

    bool fail(std::string message) {
        m_error = std::move(message);
        return false;
    }

    // Stores a completed value where the parser stands and returns its address.
    J* place(J value, std::string* token) {
        // With no open container, the value is the whole document.
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        J& parent = *m_stack.back().value;
        // Array elements go straight into the array, and the token is the element's index: "/2"
        // for the third element.
        if (parent.is_array()) {
            if (token != nullptr) {
                *token = "/" + std::to_string(parent.size());
            }
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // Object values go into the member slot chosen by the preceding key() call.
        if (token != nullptr) {
            detail::append_json_pointer_token(*token, m_key);
        }
        *m_slot = std::move(value);
        return m_slot;
    }

    bool add(J value) {
        place(std::move(value), nullptr);
        return true;
    }

    bool open(J container) {
        // m_stack.size() counts open containers. So max_depth 2 accepts [[1]] but refuses [[[1]]],
        // and max_depth 0 refuses every array and object.
        if (m_stack.size() >= m_max_depth) {
            return fail("nesting deeper than " + std::to_string(m_max_depth) + " levels");
        }
        // Only the innermost open container ever grows, so the addresses of the
        // enclosing ones stay valid while it is filled.
        std::string token;
        J* value = place(std::move(container), &token);
        m_stack.push_back(Frame{value, std::move(token), {}, {}});
        return true;
    }

    bool close() {
        // An object's members are moved in only now. For Json they are appended in the order their
        // keys first appeared; for SortedJson they are inserted with emplace.
        Frame& frame = m_stack.back();
        if (frame.value->is_object()) {
            auto& object = frame.value->template get_ref<typename J::object_t&>();
            if constexpr (std::is_same_v<J, Json>) {
                object.reserve(frame.members.size());
                for (auto& [key, value] : frame.members) {
                    object.emplace_back(std::move(key), std::move(value));
                }
            } else {
                for (auto& [key, value] : frame.members) {
                    object.emplace(std::move(key), std::move(value));
                }
            }
        }
        m_stack.pop_back();
        return true;
    }

    // Joins the tokens of all open containers into an RFC 6901 pointer to the innermost one. The
    // root's token is empty, so {"a":[{"k":1,"k":2}]} records the pointer "/a/0".
    std::string pointer() const {
        std::string out;
        for (const Frame& frame : m_stack) {
            out += frame.token;
        }
        return out;
    }

    std::size_t m_max_depth;
    DuplicateKeys m_mode;
    detail::JsonDuplicateKeys* m_duplicates;
    detail::JsonReplacedValues* m_replaced;
    J m_root;
    std::vector<Frame> m_stack;
    // Points into the innermost object's members vector. That vector does not grow between key()
    // and the value that fills the slot, because nested keys go to the nested frame.
    J* m_slot = nullptr;
    std::string m_key;
    std::string m_error;
};

// The last two arguments to sax_parse ask for the whole text to be a single JSON value and for
// comments to be refused.
template <typename J>
Result<J, std::string> read_strict(std::string_view text, std::size_t max_depth, DuplicateKeys mode,
                                   detail::JsonDuplicateKeys* duplicates,
                                   detail::JsonReplacedValues* replaced) {
    // nlohmann's lexer skips a byte-order mark and takes a NUL byte for the end of
    // the input; RFC 8259 allows neither here.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return Unexpected(std::string("byte-order mark before the JSON text"));
    }
    if (text.find('\0') != std::string_view::npos) {
        return Unexpected(std::string("NUL byte in the JSON text"));
    }
    StrictBuilder<J> builder(max_depth, mode, duplicates, replaced);
    const bool ok = J::sax_parse(text.begin(), text.end(), &builder,
                                 nlohmann::detail::input_format_t::json, true, false);
    if (!ok) {
        // A parse that stops without leaving any message falls back to a generic one.
        return Unexpected(builder.error().empty() ? std::string("invalid JSON text")
                                                  : builder.error());
    }
    return builder.take();
}

}  // namespace

namespace detail {

Result<Json, std::string> read_json_text_keeping_duplicates(std::string_view text,
                                                            std::size_t max_depth,
                                                            JsonDuplicateKeys& duplicates) {
    return read_strict<Json>(text, max_depth, DuplicateKeys::keep_last, &duplicates, nullptr);
}

Result<Json, std::string> read_json_text_keeping_duplicates(std::string_view text,
                                                            std::size_t max_depth,
                                                            JsonDuplicateKeys& duplicates,
                                                            JsonReplacedValues& replaced) {
    return read_strict<Json>(text, max_depth, DuplicateKeys::keep_last, &duplicates, &replaced);
}

// Example: the key "a/b~c" becomes the token "/a~1b~0c".
void append_json_pointer_token(std::string& out, std::string_view token) {
    // RFC 6901 §3: "~" is written "~0" and "/" is written "~1".
    out += '/';
    for (const char c : token) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
}

}  // namespace detail

Result<Json, std::string> read_json_text(std::string_view text, std::size_t max_depth) {
    return read_strict<Json>(text, max_depth, DuplicateKeys::refuse, nullptr, nullptr);
}

Result<SortedJson, std::string> read_sorted_json_text(std::string_view text,
                                                      std::size_t max_depth) {
    return read_strict<SortedJson>(text, max_depth, DuplicateKeys::refuse, nullptr, nullptr);
}

std::string write_json_compact(const Json& value) {
    // Indent -1 selects the compact form. ensure_ascii is off, so non-ASCII text stays UTF-8, and
    // invalid UTF-8 in strings is written as U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_json_compact(const SortedJson& value) {
    return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

std::string write_json_pretty(const Json& value) {
    // Same as the compact writer, with two-space indentation.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string write_json_pretty(const SortedJson& value) {
    return value.dump(2, ' ', false, SortedJson::error_handler_t::replace);
}

}  // namespace quorvanta::base
