#pragma once
// Strict reading and writing of the flat records kept in files and passed to the page
// (AppState, UserSettings, SessionData). One reader serves every record: a record is described
// by its fields (key, value kind, required or not) and read either from JSON text, with the
// position of a fault in the message, or from an already parsed value.
//
// Reading rules: the value is an object (keys in any order, exact match, unknown keys skipped,
// a known key twice fails, required keys tested in field order once the object ends) or an
// array (fields in order; the fields from `min_elements` on may be left off the end). Integers
// are JSON numbers without fraction, exponent or minus sign, within the field's range.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace tallowick::json {

// The order matches the alternatives of FieldValue and of Record<R>::Member.
enum class Kind { Bool, U32, U64, OptionalU64, String, StringList };

using FieldValue = std::variant<bool, std::uint32_t, std::uint64_t, std::optional<std::uint64_t>, std::string,
                                std::vector<std::string>>;
using FieldValues = std::vector<FieldValue>;

struct FieldSpec {
    std::string_view key;
    Kind kind;
    // Required in the object form; a field that is not takes its kind's empty value
    // (false, none, 0, "", []) when absent.
    bool required = true;
};

struct RecordSpec {
    std::string_view name;  // "AppState": messages say "struct AppState"
    std::vector<FieldSpec> fields;
    std::size_t min_elements = 0;  // array form: fewer elements fail with "invalid length"
};

// Text form: blanks around the value, nothing else after it, no byte order mark. Every message
// ends with " at line L column C" (the character where reading stopped).
Result<FieldValues> read_text(const RecordSpec& spec, std::string_view text);
// Value form: keys visited in ascending byte order; messages carry no position. A signed
// integer 0 is a parsed "-0" and fails like one: build zeros in code as unsigned (0u).
Result<FieldValues> read_value(const RecordSpec& spec, const nlohmann::json& value);

// "{", each field on its own line indented by two ("key": value), lists "[]" or one element per
// line indented by four, "}" with no line break at the end. Fails for text that is not UTF-8.
Result<std::string> write_pretty(const RecordSpec& spec, const FieldValues& values);
// {"key":value,...} with no blank anywhere; bytes that are not UTF-8 become U+FFFD.
std::string write_compact(const RecordSpec& spec, const FieldValues& values);

// A JSON string literal with the standard escaping ('"', '\\', control characters; everything
// else as UTF-8). Fails for text that is not UTF-8.
Result<std::string> quote(std::string_view text);

// Binds a RecordSpec to the members of a C++ record.
template <class R>
class Record {
public:
    using Member = std::variant<bool R::*, std::uint32_t R::*, std::uint64_t R::*, std::optional<std::uint64_t> R::*,
                                std::string R::*, std::vector<std::string> R::*>;
    struct Field {
        std::string_view key;
        Member member;
        bool required = true;
    };

    Record(std::string_view name, std::size_t min_elements, std::initializer_list<Field> fields) {
        spec_.name = name;
        spec_.min_elements = min_elements;
        for (const Field& f : fields) {
            spec_.fields.push_back({f.key, static_cast<Kind>(f.member.index()), f.required});
            members_.push_back(f.member);
        }
    }

    const RecordSpec& spec() const { return spec_; }

    Result<R> read_text(std::string_view text) const { return build(json::read_text(spec_, text)); }
    Result<R> read_value(const nlohmann::json& value) const { return build(json::read_value(spec_, value)); }
    Result<std::string> write_pretty(const R& record) const { return json::write_pretty(spec_, values_of(record)); }
    std::string write_compact(const R& record) const { return json::write_compact(spec_, values_of(record)); }

private:
    Result<R> build(Result<FieldValues> read) const {
        if (!read) return err(read.error());
        FieldValues& values = *read;
        R record{};
        for (std::size_t i = 0; i < members_.size(); ++i) {
            std::visit(
                [&](auto member) {
                    using T = std::remove_reference_t<decltype(record.*member)>;
                    record.*member = std::get<T>(std::move(values[i]));
                },
                members_[i]);
        }
        return record;
    }

    FieldValues values_of(const R& record) const {
        FieldValues values;
        values.reserve(members_.size());
        for (const Member& m : members_) {
            std::visit(
                [&](auto member) {
                    using T = std::remove_cvref_t<decltype(record.*member)>;
                    values.emplace_back(std::in_place_type<T>, record.*member);
                },
                m);
        }
        return values;
    }

    RecordSpec spec_;
    std::vector<Member> members_;
};

}  // namespace tallowick::json
