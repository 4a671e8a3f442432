#pragma once

// Strict JSON text reading, and records that declare their fields once to get a
// reader (object and array forms) and the compact and pretty writers.
//
// A record type declares its fields with a `json_record_spec` function found by
// argument-dependent lookup, next to the type:
//
//     struct StatusKey {
//         std::string status_id;
//         std::string combo;
//     };
//     constexpr auto json_record_spec(base::JsonTag<StatusKey>) {
//         return base::json_record<StatusKey>("StatusKey",
//                                             base::json_field("status_id", &StatusKey::status_id),
//                                             base::json_field("combo", &StatusKey::combo));
//     }
//
// A field is `JsonPresence::required` (the default), `JsonPresence::defaulted` (a
// missing key, or a missing trailing element of the array form, takes the member's
// value in a value-initialised record) or `JsonPresence::key_defaulted` (a missing
// key takes that value, but the array form needs the element).
//
// Member types: std::string, bool, integers (whole JSON numbers in range only),
// double, std::optional (null is none), std::vector, std::map from text keys
// (a repeated key: the later value wins), Json (any value), nested records, and
// any type with a `JsonValue` specialisation. A Json member is a copy of its
// value, made recursively: give texts for records holding one a depth bound.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <quorvanta/base/result.hpp>

namespace quorvanta::base {

/// A JSON value whose objects keep their members in insertion order (records).
using Json = nlohmann::ordered_json;
/// A JSON value whose objects keep their keys in ascending byte order (request bodies).
using SortedJson = nlohmann::json;

inline constexpr std::size_t k_default_json_depth = 128;

/// Reads one JSON text (RFC 8259) strictly: exactly one value with only space, tab,
/// line feed and carriage return around it; no byte-order mark, no comments, no
/// NUL byte outside an escape; well-formed UTF-8 and no lone surrogate escapes;
/// each key at most once per object; containers nested at most `max_depth` deep
/// (a scalar has depth 0, `[]` depth 1).
///
/// Reading, skipping and destroying values never recurse, so any depth is safe
/// there; copying a value, converting it between the two JSON types and writing it
/// recurse once per level, so a value headed there should be read with a bound.
Result<Json, std::string> read_json_text(std::string_view text,
                                         std::size_t max_depth = k_default_json_depth);
Result<SortedJson, std::string> read_sorted_json_text(std::string_view text,
                                                      std::size_t max_depth = k_default_json_depth);

/// Compact JSON text: no white space. Invalid UTF-8 in texts is written as U+FFFD.
std::string write_json_compact(const Json& value);
std::string write_json_compact(const SortedJson& value);

/// Pretty JSON text: two spaces per level, "key": value, `{}` and `[]` for empty
/// containers, no final line break.
std::string write_json_pretty(const Json& value);
std::string write_json_pretty(const SortedJson& value);

template <typename J>
concept JsonType = std::same_as<J, Json> || std::same_as<J, SortedJson>;

/// The member `key` of `value`; nothing when `value` is no object or lacks the key.
template <JsonType J>
const J* json_object_get(const J& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

/// Sets `object[key]` to `value`, turning a null `object` into an empty object
/// first. Returns false (and changes nothing) when `object` is another kind of value.
template <JsonType J>
bool json_object_insert(J& object, std::string key, J value) {
    if (object.is_null()) {
        object = J::object();
    }
    if (!object.is_object()) {
        return false;
    }
    object[std::move(key)] = std::move(value);
    return true;
}

// ---------------------------------------------------------------------------------
// Records

enum class JsonPresence {
    required,       // the key must be present; the array form needs the element
    defaulted,      // may be left out in either form
    key_defaulted,  // may be left out of an object; the array form needs the element
};

template <typename Record, typename Member>
struct JsonField {
    using record_type = Record;
    using member_type = Member;

    std::string_view name;
    Member Record::*member;
    JsonPresence presence;
};

template <typename Record, typename Member>
constexpr JsonField<Record, Member> json_field(std::string_view name, Member Record::*member,
                                               JsonPresence presence = JsonPresence::required) {
    return {name, member, presence};
}

template <typename Record, typename... Fields>
struct JsonRecordSpec {
    std::string_view name;
    std::tuple<Fields...> fields;
};

template <typename Record, typename... Fields>
constexpr JsonRecordSpec<Record, Fields...> json_record(std::string_view name, Fields... fields) {
    static_assert((std::is_same_v<typename Fields::record_type, Record> && ...),
                  "every field must be a member of the record");
    return {name, std::tuple<Fields...>(fields...)};
}

/// Tag type for finding a record's `json_record_spec` by argument-dependent lookup.
template <typename T>
struct JsonTag {};

template <typename T>
concept JsonRecordType = requires {
    json_record_spec(JsonTag<T>{});
};

namespace detail {

/// Where a text held a key more than once: (JSON Pointer of the object, key).
using JsonDuplicateKeys = std::set<std::pair<std::string, std::string>, std::less<>>;

/// The values of the earlier occurrences of each repeated key, in text order.
using JsonReplacedValues = std::map<std::pair<std::string, std::string>, std::vector<Json>>;

/// Reads like `read_json_text` but lets a key repeat (the object keeps the last
/// value) and records each repetition in `duplicates`, and, when given, the
/// replaced values in `replaced`.
Result<Json, std::string> read_json_text_keeping_duplicates(std::string_view text,
                                                            std::size_t max_depth,
                                                            JsonDuplicateKeys& duplicates);
Result<Json, std::string> read_json_text_keeping_duplicates(std::string_view text,
                                                            std::size_t max_depth,
                                                            JsonDuplicateKeys& duplicates,
                                                            JsonReplacedValues& replaced);

/// Appends the RFC 6901 escaped form of `token` to `out`, preceded by "/".
void append_json_pointer_token(std::string& out, std::string_view token);

}  // namespace detail

/// State of one record read: the path to the value being read, for error texts
/// and for the repeated keys of the text it came from.
class JsonReadContext {
  public:
    JsonReadContext() = default;
    explicit JsonReadContext(const detail::JsonDuplicateKeys* duplicates,
                             const detail::JsonReplacedValues* replaced = nullptr)
        : m_duplicates(duplicates), m_replaced(replaced) {}

    /// Records the failure (with the path) and returns false.
    bool fail(std::string_view message) {
        m_error.assign(message);
        if (!m_path.empty()) {
            m_error += " at ";
            m_error += pointer();
        }
        return false;
    }

    bool fail_type(std::string_view actual, std::string_view expected) {
        return fail(
            std::string("invalid type: ").append(actual).append(", expected ").append(expected));
    }

    void push(std::string_view key) {
        m_path.emplace_back();
        detail::append_json_pointer_token(m_path.back(), key);
    }
    void push(std::size_t index) { m_path.push_back("/" + std::to_string(index)); }
    void pop() { m_path.pop_back(); }

    /// Whether the text held `key` more than once in the object being read.
    bool repeated_key(std::string_view key) const {
        if (m_duplicates == nullptr || m_duplicates->empty()) {
            return false;
        }
        return m_duplicates->contains(std::pair<std::string, std::string>(pointer(), key));
    }

    /// The values that earlier occurrences of `key` in the object being read had in
    /// the text; nothing when the key occurred once or they were not kept.
    const std::vector<Json>* earlier_values(std::string_view key) const {
        if (m_replaced == nullptr || m_replaced->empty()) {
            return nullptr;
        }
        const auto found =
            m_replaced->find(std::pair<std::string, std::string>(pointer(), std::string(key)));
        return found == m_replaced->end() ? nullptr : &found->second;
    }

    const std::string& error() const& { return m_error; }
    std::string&& error() && { return std::move(m_error); }

    std::string pointer() const {
        std::string out;
        for (const std::string& token : m_path) {
            out += token;
        }
        return out;
    }

  private:
    const detail::JsonDuplicateKeys* m_duplicates = nullptr;
    const detail::JsonReplacedValues* m_replaced = nullptr;
    std::vector<std::string> m_path;
    std::string m_error;
};

/// How one C++ type is read from and written to JSON. Specialise for further types:
/// `static bool read(const J&, T&, JsonReadContext&)` for both JSON types and
/// `static Json write(const T&)`.
template <typename T, typename = void>
struct JsonValue;

template <>
struct JsonValue<std::string> {
    template <JsonType J>
    static bool read(const J& json, std::string& out, JsonReadContext& context) {
        if (!json.is_string()) {
            return context.fail_type(json.type_name(), "a string");
        }
        out = json.template get_ref<const std::string&>();
        return true;
    }
    static Json write(const std::string& value) { return value; }
};

template <>
struct JsonValue<bool> {
    template <JsonType J>
    static bool read(const J& json, bool& out, JsonReadContext& context) {
        if (!json.is_boolean()) {
            return context.fail_type(json.type_name(), "a boolean");
        }
        out = json.template get<bool>();
        return true;
    }
    static Json write(bool value) { return value; }
};

/// Integers: only a JSON number written without fraction or exponent and within
/// the type's range.
template <typename T>
struct JsonValue<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    template <JsonType J>
    static bool read(const J& json, T& out, JsonReadContext& context) {
        if (json.is_number_unsigned()) {
            const auto value = json.template get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                out = static_cast<T>(value);
                return true;
            }
            return context.fail("integer out of range");
        }
        if (json.is_number_integer()) {
            const auto value = json.template get<std::int64_t>();
            if (std::in_range<T>(value)) {
                out = static_cast<T>(value);
                return true;
            }
            return context.fail("integer out of range");
        }
        return context.fail_type(
            json.is_number_float() ? "floating point number" : json.type_name(), "an integer");
    }
    static Json write(T value) { return value; }
};

template <>
struct JsonValue<double> {
    template <JsonType J>
    static bool read(const J& json, double& out, JsonReadContext& context) {
        if (!json.is_number()) {
            return context.fail_type(json.type_name(), "a number");
        }
        out = json.template get<double>();
        return true;
    }
    static Json write(double value) { return value; }
};

/// Any JSON value, kept as it is.
template <>
struct JsonValue<Json> {
    template <JsonType J>
    static bool read(const J& json, Json& out, JsonReadContext&) {
        out = Json(json);
        return true;
    }
    static Json write(const Json& value) { return value; }
};

template <typename T>
struct JsonValue<std::optional<T>> {
    template <JsonType J>
    static bool read(const J& json, std::optional<T>& out, JsonReadContext& context) {
        if (json.is_null()) {
            out.reset();
            return true;
        }
        T value{};
        if (!JsonValue<T>::read(json, value, context)) {
            return false;
        }
        out = std::move(value);
        return true;
    }
    static Json write(const std::optional<T>& value) {
        return value ? JsonValue<T>::write(*value) : Json(nullptr);
    }
};

template <typename T, typename Allocator>
struct JsonValue<std::vector<T, Allocator>> {
    template <JsonType J>
    static bool read(const J& json, std::vector<T, Allocator>& out, JsonReadContext& context) {
        if (!json.is_array()) {
            return context.fail_type(json.type_name(), "an array");
        }
        std::vector<T, Allocator> values;
        values.reserve(json.size());
        for (std::size_t i = 0; i < json.size(); ++i) {
            context.push(i);
            T value{};
            if (!JsonValue<T>::read(json[i], value, context)) {
                return false;
            }
            context.pop();
            values.push_back(std::move(value));
        }
        out = std::move(values);
        return true;
    }
    static Json write(const std::vector<T, Allocator>& values) {
        Json out = Json::array();
        for (const T& value : values) {
            out.push_back(JsonValue<T>::write(value));
        }
        return out;
    }
};

/// A map from text keys, read from an object; a key the text repeats keeps its
/// last value, though every value must be of the map's type. Written in the map's
/// own order.
template <typename T, typename Compare, typename Allocator>
struct JsonValue<std::map<std::string, T, Compare, Allocator>> {
    using Map = std::map<std::string, T, Compare, Allocator>;

    template <JsonType J>
    static bool read(const J& json, Map& out, JsonReadContext& context) {
        if (!json.is_object()) {
            return context.fail_type(json.type_name(), "an object");
        }
        Map values;
        for (auto it = json.begin(); it != json.end(); ++it) {
            const std::vector<Json>* earlier = context.earlier_values(it.key());
            context.push(it.key());
            if (earlier != nullptr) {
                for (const Json& replaced : *earlier) {
                    T value{};
                    if (!JsonValue<T>::read(replaced, value, context)) {
                        return false;
                    }
                }
            }
            T value{};
            if (!JsonValue<T>::read(it.value(), value, context)) {
                return false;
            }
            context.pop();
            values.insert_or_assign(it.key(), std::move(value));
        }
        out = std::move(values);
        return true;
    }
    static Json write(const Map& values) {
        Json out = Json::object();
        for (const auto& [key, value] : values) {
            out[key] = JsonValue<T>::write(value);
        }
        return out;
    }
};

template <typename T>
struct JsonValue<T, std::enable_if_t<JsonRecordType<T>>> {
    static constexpr auto spec() { return json_record_spec(JsonTag<T>{}); }
    static constexpr std::size_t field_count = std::tuple_size_v<decltype(spec().fields)>;

    static std::string expected() { return "struct " + std::string(spec().name); }

    /// The fewest elements the array form takes: up to the last field that the
    /// array form needs.
    static constexpr std::size_t min_array_size() {
        std::size_t minimum = 0;
        std::size_t index = 0;
        std::apply(
            [&](const auto&... field) {
                ((++index, minimum = field.presence == JsonPresence::defaulted ? minimum : index),
                 ...);
            },
            spec().fields);
        return minimum;
    }

    template <JsonType J>
    static bool read(const J& json, T& out, JsonReadContext& context) {
        T record{};
        const bool ok = json.is_object()  ? read_object(json, record, context)
                        : json.is_array() ? read_array(json, record, context)
                                          : context.fail_type(json.type_name(), expected());
        if (ok) {
            out = std::move(record);
        }
        return ok;
    }

    static Json write(const T& record) {
        Json out = Json::object();
        std::apply(
            [&](const auto&... field) {
                ((out[std::string(field.name)] =
                      JsonValue<typename std::remove_cvref_t<decltype(field)>::member_type>::write(
                          record.*(field.member))),
                 ...);
            },
            spec().fields);
        return out;
    }

  private:
    template <typename Field, JsonType J>
    static bool read_field(const Field& field, const J& json, T& record, JsonReadContext& context) {
        return JsonValue<typename Field::member_type>::read(json, record.*(field.member), context);
    }

    template <JsonType J>
    static bool read_object(const J& json, T& record, JsonReadContext& context) {
        std::array<bool, field_count> seen{};
        for (auto it = json.begin(); it != json.end(); ++it) {
            const std::string& key = it.key();
            bool ok = true;
            std::size_t index = 0;
            // Unknown keys are skipped whatever they hold.
            const auto match = [&](const auto& field) {
                if (field.name != key) {
                    ++index;
                    return false;
                }
                if (seen[index] || context.repeated_key(key)) {
                    ok = context.fail("duplicate field `" + key + "` in " + expected());
                    return true;
                }
                seen[index] = true;
                context.push(key);
                ok = read_field(field, it.value(), record, context);
                if (ok) {
                    context.pop();
                }
                return true;
            };
            std::apply([&](const auto&... field) { (void)(match(field) || ...); }, spec().fields);
            if (!ok) {
                return false;
            }
        }
        bool ok = true;
        std::size_t index = 0;
        const auto check = [&](const auto& field) {
            if (ok && !seen[index] && field.presence == JsonPresence::required) {
                ok = context.fail("missing field `" + std::string(field.name) + "` in " +
                                  expected());
            }
            ++index;
        };
        std::apply([&](const auto&... field) { (check(field), ...); }, spec().fields);
        return ok;
    }

    template <JsonType J>
    static bool read_array(const J& json, T& record, JsonReadContext& context) {
        const std::size_t size = json.size();
        if (size > field_count || size < min_array_size()) {
            return context.fail("invalid length " + std::to_string(size) + ", expected " +
                                expected() + " with " + array_size_text());
        }
        bool ok = true;
        std::size_t index = 0;
        const auto one = [&](const auto& field) {
            if (ok && index < size) {
                context.push(index);
                ok = read_field(field, json[index], record, context);
                if (ok) {
                    context.pop();
                }
            }
            ++index;
        };
        std::apply([&](const auto&... field) { (one(field), ...); }, spec().fields);
        return ok;
    }

    static std::string array_size_text() {
        constexpr std::size_t minimum = min_array_size();
        if (minimum == field_count) {
            return std::to_string(field_count) + (field_count == 1 ? " element" : " elements");
        }
        return std::to_string(minimum) + " to " + std::to_string(field_count) + " elements";
    }
};

/// Reads a value of `T` (usually a record) from parsed JSON.
template <typename T, JsonType J>
Result<T, std::string> read_json_record(const J& json) {
    JsonReadContext context;
    T value{};
    if (!JsonValue<T>::read(json, value, context)) {
        return Unexpected(std::move(context).error());
    }
    return value;
}

/// Reads a value of `T` from one strict JSON text (see `read_json_text`), except
/// that a repeated key refuses the text only where it names a record's field: a
/// map keeps the later value and an unknown key is skipped either way.
template <typename T>
Result<T, std::string> read_json_record_text(std::string_view text,
                                             std::size_t max_depth = k_default_json_depth) {
    detail::JsonDuplicateKeys duplicates;
    detail::JsonReplacedValues replaced;
    auto json = detail::read_json_text_keeping_duplicates(text, max_depth, duplicates, replaced);
    if (!json) {
        return Unexpected(std::move(json).error());
    }
    JsonReadContext context(&duplicates, &replaced);
    T value{};
    if (!JsonValue<T>::read(*json, value, context)) {
        return Unexpected(std::move(context).error());
    }
    return value;
}

/// The JSON value of `value`: records as objects with every field in declaration
/// order, an absent option as null.
template <typename T>
Json write_json_record(const T& value) {
    return JsonValue<T>::write(value);
}

template <typename T>
std::string write_json_record_compact(const T& value) {
    return write_json_compact(write_json_record(value));
}

template <typename T>
std::string write_json_record_pretty(const T& value) {
    return write_json_pretty(write_json_record(value));
}

/// Compact text with the keys of every object in ascending byte order, the form of
/// request bodies.
template <typename T>
std::string write_json_record_sorted(const T& value) {
    return write_json_compact(SortedJson(write_json_record(value)));
}

}  // namespace quorvanta::base
