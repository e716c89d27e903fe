/*
 * Reads a flat record described by a RecordSpec, either from JSON text or from an already parsed
 * nlohmann value, and writes it back in pretty or compact form. Both readers turn what they meet
 * into a Found and feed it to one Builder, which checks each field's kind, range and duplicates
 * and gives absent fields zero values. The text reader drives nlohmann's SAX parser through a
 * TrackingIterator that counts the characters consumed, so faults found by the handler get a line
 * and column. A record may come as an object keyed by field name or as an array in field order.
 */
#include "json/record.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include <nlohmann/json.hpp>

namespace tallowick::json {
namespace {

using nlohmann::json;

// What the reader met where a field's value (or the record) should be.
struct Found {
    enum class Type { Null, Boolean, Unsigned, Negative, BigInteger, Float, String, Map, Sequence, Bytes };
    Type type = Type::Null;
    bool boolean = false;
    std::uint64_t number = 0;
    std::string text;  // the written number (Negative, BigInteger, Float) or the string

    // Builds a Found with an empty payload; callers fill in boolean, number or text afterwards.
    static Found of(Type t) { return Found{t, false, 0, {}}; }
};

std::string describe(const Found& f) {
    switch (f.type) {
        case Found::Type::Null: return "null";
        case Found::Type::Boolean: return f.boolean ? "boolean `true`" : "boolean `false`";
        case Found::Type::Unsigned: return "integer `" + std::to_string(f.number) + "`";
        case Found::Type::Negative:
        case Found::Type::BigInteger: return "integer `" + f.text + "`";
        case Found::Type::Float: return "floating point `" + f.text + "`";
        case Found::Type::String:
            // The string is quoted as JSON with bad UTF-8 replaced, so building the message does
            // not throw.
            return "string " + json(f.text).dump(-1, ' ', false, json::error_handler_t::replace);
        case Found::Type::Map: return "map";
        case Found::Type::Sequence: return "sequence";
        case Found::Type::Bytes: return "byte array";
    }
    return "null";
}

std::string invalid_type(const Found& f, std::string_view expected) {
    return "invalid type: " + describe(f) + ", expected " + std::string(expected);
}

std::string invalid_value(const Found& f, std::string_view expected) {
    return "invalid value: " + describe(f) + ", expected " + std::string(expected);
}

// nlohmann writes doubles the shortest way that reads back, with ".0" on whole numbers.
std::string float_text(double d) { return json(d).dump(); }

// Classifies a parsed value the same way the SAX handler classifies the same text, so read_value
// and read_text report errors with the same wording.
Found found_of(const json& v) {
    switch (v.type()) {
        case json::value_t::boolean: {
            Found f = Found::of(Found::Type::Boolean);
            f.boolean = v.get<bool>();
            return f;
        }
        case json::value_t::number_unsigned: {
            Found f = Found::of(Found::Type::Unsigned);
            f.number = v.get<std::uint64_t>();
            return f;
        }
        case json::value_t::number_integer: {
            // Values built in code are signed even when they are not negative. A signed zero,
            // though, is what nlohmann's parser makes of "-0" ("0" is unsigned), which fails
            // as it does in the text form; code builds its zeros unsigned.
            const std::int64_t i = v.get<std::int64_t>();
            // For example, a signed 5 built in code reads as Unsigned 5, while a signed -3 becomes
            // Negative with the text "-3".
            if (i > 0) {
                Found f = Found::of(Found::Type::Unsigned);
                f.number = static_cast<std::uint64_t>(i);
                return f;
            }
            Found f = Found::of(Found::Type::Negative);
            f.text = i == 0 ? "-0" : std::to_string(i);
            return f;
        }
        case json::value_t::number_float: {
            Found f = Found::of(Found::Type::Float);
            f.text = float_text(v.get<double>());
            return f;
        }
        case json::value_t::string: {
            Found f = Found::of(Found::Type::String);
            f.text = v.get_ref<const std::string&>();
            return f;
        }
        case json::value_t::object: return Found::of(Found::Type::Map);
        case json::value_t::array: return Found::of(Found::Type::Sequence);
        case json::value_t::binary: return Found::of(Found::Type::Bytes);
        case json::value_t::null:
        case json::value_t::discarded: break;
    }
    return Found::of(Found::Type::Null);
}

// The record being filled, shared by the text and the value form so that both apply the same
// rules in the same order.
class Builder {
public:
    // values_ and seen_ have one slot per spec field and are indexed like spec.fields.
    explicit Builder(const RecordSpec& spec) : spec_(spec), values_(spec.fields.size()), seen_(spec.fields.size()) {}

    // This is a linear search by key. If a spec repeats a key, only its first field is ever found.
    std::optional<std::size_t> field_index(std::string_view key) const {
        for (std::size_t i = 0; i < spec_.fields.size(); ++i)
            if (spec_.fields[i].key == key) return i;
        return std::nullopt;
    }

    std::size_t size() const { return spec_.fields.size(); }
    Kind kind(std::size_t i) const { return spec_.fields[i].kind; }
    std::string record_name() const { return "struct " + std::string(spec_.name); }

    // Object form: false when the key was met before.
    bool mark_seen(std::size_t i) {
        if (seen_[i]) return false;
        seen_[i] = true;
        return true;
    }

    std::string duplicate(std::size_t i) const { return "duplicate field `" + std::string(spec_.fields[i].key) + "`"; }

    // The value of field i. For a list a Sequence opens it; its items follow through add_item.
    Status accept(std::size_t i, const Found& f) {
        // Each kind accepts only its own Found types. On failure the message matches the text
        // reader's wording, and values_[i] is left as it was.
        switch (kind(i)) {
            case Kind::Bool:
                if (f.type != Found::Type::Boolean) return err(invalid_type(f, "a boolean"));
                values_[i] = f.boolean;
                return {};
            case Kind::U32: {
                // For example, 4294967296 exceeds 0xFFFFFFFF and fails as an invalid value, while
                // a string here fails as an invalid type.
                auto n = integer(f, 0xFFFFFFFFull, "u32");
                if (!n) return err(n.error());
                values_[i] = static_cast<std::uint32_t>(*n);
                return {};
            }
            case Kind::U64: {
                auto n = integer(f, ~0ull, "u64");
                if (!n) return err(n.error());
                values_[i] = *n;
                return {};
            }
            case Kind::OptionalU64: {
                // Null is accepted only for OptionalU64; every other kind rejects it as an invalid
                // type.
                if (f.type == Found::Type::Null) {
                    values_[i] = std::optional<std::uint64_t>{};
                    return {};
                }
                auto n = integer(f, ~0ull, "u64");
                if (!n) return err(n.error());
                values_[i] = std::optional<std::uint64_t>{*n};
                return {};
            }
            case Kind::String:
                if (f.type != Found::Type::String) return err(invalid_type(f, "a string"));
                values_[i] = f.text;
                return {};
            case Kind::StringList:
                if (f.type != Found::Type::Sequence) return err(invalid_type(f, "a sequence"));
                // The list starts empty, and the caller then passes each item through add_item
                // before it moves to the next field.
                values_[i] = std::vector<std::string>{};
                return {};
        }
        return {};
    }

    Status add_item(std::size_t i, const Found& f) {
        if (f.type != Found::Type::String) return err(invalid_type(f, "a string"));
        // Precondition: accept has already stored an empty vector for field i.
        std::get<std::vector<std::string>>(*values_[i]).push_back(f.text);
        return {};
    }

    Status finish_object() {
        // Only missing required fields fail, and the first one in spec order is the one named.
        for (std::size_t i = 0; i < size(); ++i)
            if (spec_.fields[i].required && !values_[i])
                return err("missing field `" + std::string(spec_.fields[i].key) + "`");
        return {};
    }

    Status finish_array(std::size_t count) {
        // An array may be shorter than the field count, down to min_elements. For example, with 3
        // fields and min_elements 2, length 1 fails as "invalid length 1, expected struct X with 3
        // elements".
        if (count < spec_.min_elements)
            return err("invalid length " + std::to_string(count) + ", expected " + record_name() + " with " +
                       std::to_string(size()) + " elements");
        return {};
    }

    // Absent fields get the zero value of their kind: false, 0, no value, an empty string or an
    // empty list.
    FieldValues take() {
        FieldValues out;
        out.reserve(size());
        for (std::size_t i = 0; i < size(); ++i) {
            if (values_[i]) {
                out.push_back(std::move(*values_[i]));
            } else {
                FieldValue empty;
                switch (kind(i)) {
                    case Kind::Bool: empty = false; break;
                    case Kind::U32: empty = std::uint32_t{0}; break;
                    case Kind::U64: empty = std::uint64_t{0}; break;
                    case Kind::OptionalU64: empty = std::optional<std::uint64_t>{}; break;
                    case Kind::String: empty = std::string(); break;
                    case Kind::StringList: empty = std::vector<std::string>{}; break;
                }
                out.push_back(std::move(empty));
            }
        }
        return out;
    }

private:
    // Negative integers and integers above max are invalid values; floats and everything else that
    // is not an integer are invalid types.
    static Result<std::uint64_t> integer(const Found& f, std::uint64_t max, std::string_view expected) {
        switch (f.type) {
            case Found::Type::Unsigned:
                if (f.number > max) return err(invalid_value(f, expected));
                return f.number;
            case Found::Type::Negative:
            case Found::Type::BigInteger: return err(invalid_value(f, expected));
            default: return err(invalid_type(f, expected));
        }
    }

    // Holds a reference, so the spec must outlive the Builder.
    const RecordSpec& spec_;
    std::vector<std::optional<FieldValue>> values_;
    std::vector<bool> seen_;
};

// ---- text form ----

// Hands the text to the lexer and counts what it has taken, so faults found by the handler get
// a position too (the SAX events carry none).
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    TrackingIterator() = default;
    TrackingIterator(const char* p, std::size_t* taken) : p_(p), taken_(taken) {}

    // The lexer takes a NUL byte for the end of the input, which would let "{}\0junk" pass;
    // handed over as another control byte it fails where it stands.
    char operator*() const { return *p_ == '\0' ? '\x01' : *p_; }
    TrackingIterator& operator++() {
        ++p_;
        // Each step past a character is counted in the shared counter that TextHandler reads
        // through its taken_ pointer.
        ++*taken_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator old = *this;
        ++*this;
        return old;
    }
    // Only positions are compared, so reaching the iterator built on the text's end stops the
    // lexer.
    friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.p_ == b.p_; }

private:
    const char* p_ = nullptr;
    std::size_t* taken_ = nullptr;
};

struct Fault {
    std::string message;
    std::size_t stop = 0;  // index of the character where reading stopped
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The reader's own wording for what nlohmann's parser reports.
std::string syntax_message(const nlohmann::detail::exception& ex, bool at_eof) {
    // Apart from id 406, the wording is found by matching patterns in nlohmann's message text, so
    // it depends on how that text is laid out.
    if (ex.id == 406) return "number out of range";
    const std::string_view what = ex.what();
    if (what.ends_with("; expected end of input")) return "trailing characters";

    std::string_view context = "value";
    // Takes the parser's context from "while parsing <context> - " (for example "object key"), and
    // the lexer's complaint from between " - " and "; last read: ".
    if (auto p = what.find("while parsing "); p != std::string_view::npos) {
        p += 14;
        auto end = what.find(" - ", p);
        context = what.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
    }
    std::string_view lexer;
    if (auto p = what.find(" - "); p != std::string_view::npos) {
        auto end = what.find("; last read: ", p);
        if (end != std::string_view::npos) lexer = what.substr(p + 3, end - p - 3);
    }

    // String faults are decided before the EOF checks for other contexts, so a string left open at
    // the end reads "EOF while parsing a string".
    if (lexer.starts_with("invalid string")) {
        if (at_eof) return "EOF while parsing a string";
        if (lexer.find("control character") != std::string_view::npos)
            return "control character (\\u0000-\\u001F) found while parsing a string";
        if (lexer.find("UTF-8") != std::string_view::npos || lexer.find("surrogate") != std::string_view::npos)
            return "invalid unicode code point";
        return "invalid escape";
    }
    const bool in_object = context == "object key" || context == "object separator" || context == "object";
    // At the end of input, only the context chooses the message: an object context, an array, or
    // anything else as a value.
    if (at_eof) {
        if (in_object) return "EOF while parsing an object";
        if (context == "array") return "EOF while parsing a list";
        return "EOF while parsing a value";
    }
    if (lexer.starts_with("invalid number")) return "invalid number";
    if (context == "object key") return "key must be a string";
    if (context == "object separator") return "expected `:`";
    if (context == "object") return "expected `,` or `}`";
    if (context == "array") return "expected `,` or `]`";
    return "expected value";
}

// Receives nlohmann's SAX events in document order and routes each value by where it stands: the
// root, an object field, an array slot, a list item, or the skipped value of an unknown key. Any
// event that returns false stops the parse, and fault then holds the message and the stop index.
class TextHandler {
public:
    TextHandler(const RecordSpec& spec, std::string_view text, const std::size_t* taken)
        : b_(spec), text_(text), taken_(taken) {}

    std::optional<Fault> fault;
    Builder& builder() { return b_; }

    // nlohmann's SAX interface.
    bool null() { return value(Found::of(Found::Type::Null), false); }
    bool boolean(bool v) {
        Found f = Found::of(Found::Type::Boolean);
        f.boolean = v;
        return value(f, false);
    }
    bool number_unsigned(std::uint64_t v) {
        Found f = Found::of(Found::Type::Unsigned);
        f.number = v;
        return value(f, true);
    }
    bool number_integer(std::int64_t v) {
        // Only numbers written with a minus sign arrive here; "-0" must still fail.
        Found f = Found::of(Found::Type::Negative);
        f.text = v == 0 ? "-0" : std::to_string(v);
        return value(f, true);
    }
    bool number_float(double v, const std::string& written) {
        // Integers beyond 64 bits arrive as floats; name them as the integers they are.
        const bool integer_literal = written.find_first_of(".eE") == std::string::npos;
        Found f = Found::of(integer_literal ? Found::Type::BigInteger : Found::Type::Float);
        f.text = integer_literal ? written : float_text(v);
        return value(f, true);
    }
    bool string(std::string& v) {
        Found f = Found::of(Found::Type::String);
        f.text = std::move(v);
        return value(f, false);
    }
    bool binary(nlohmann::json::binary_t&) { return value(Found::of(Found::Type::Bytes), false); }
    bool start_object(std::size_t) { return value(Found::of(Found::Type::Map), false, true); }
    bool start_array(std::size_t) { return value(Found::of(Found::Type::Sequence), false, true); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    bool key(std::string& k) {
        // Keys inside a skipped value are ignored. An unknown key at record level marks its value
        // for skipping instead of failing.
        if (skip_depth_) return true;
        auto i = b_.field_index(k);
        if (!i) {
            skipping_value_ = true;
            return true;
        }
        // A repeated known key fails at once, even when both of its values would be valid.
        if (!b_.mark_seen(*i)) return fail(b_.duplicate(*i), stop_here(false));
        pending_ = i;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        // A position beyond the text size is taken as the end of input, and the stop index is
        // clamped to the last character.
        const bool at_eof = position > text_.size();
        const std::size_t read = std::min(position, text_.size());
        // The stop index is the one before position. For example, position 5 in a 10-character
        // text gives stop 4, and position 0 stays 0.
        fault = Fault{syntax_message(ex, at_eof), read == 0 ? 0 : read - 1};
        return false;
    }

private:
    enum class Where { Root, Object, Array, Done };

    std::size_t stop_here(bool number) const {
        // taken_ counts the characters the lexer has consumed, so the last one read sits at taken
        // - 1.
        std::size_t stop = *taken_ == 0 ? 0 : *taken_ - 1;
        // A number is known to have ended only once the character after it has been read.
        if (number && stop > 0 && stop < text_.size() && !is_digit(text_[stop])) --stop;
        return stop;
    }

    bool fail(std::string message, std::size_t stop) {
        fault = Fault{std::move(message), stop};
        return false;
    }

    // Turns a Builder failure into a fault at the current stop; on success the parse continues.
    bool check(const Status& s, bool number) { return s ? true : fail(s.error(), stop_here(number)); }

    bool apply(std::size_t i, const Found& f, bool number) {
        if (!check(b_.accept(i, f), number)) return false;
        // After a StringList opens, list_ sends the values that follow to add_item until its
        // closing bracket.
        if (b_.kind(i) == Kind::StringList) list_ = i;
        return true;
    }

    bool value(const Found& f, bool number, bool opens = false) {
        // Inside a skipped value only nesting is tracked: each opening object or array deepens
        // skip_depth_, and end() undoes it.
        if (skip_depth_) {
            if (opens) ++skip_depth_;
            return true;
        }
        // List items are checked as strings here, so a nested array or object inside a list fails
        // as an invalid type.
        if (list_) return check(b_.add_item(*list_, f), number);
        switch (where_) {
            case Where::Root:
                // The record must be an object or an array. For example, a top-level 5 fails as
                // "invalid type: integer `5`, expected struct <name>".
                if (f.type == Found::Type::Map) where_ = Where::Object;
                else if (f.type == Found::Type::Sequence) where_ = Where::Array;
                else return fail(invalid_type(f, b_.record_name()), stop_here(number));
                return true;
            case Where::Object: {
                if (skipping_value_) {
                    skipping_value_ = false;
                    // Only a container needs skip_depth_; an unknown value that is a scalar is
                    // finished by this single event.
                    if (opens) skip_depth_ = 1;
                    return true;
                }
                const std::size_t i = *pending_;
                pending_.reset();
                return apply(i, f, number);
            }
            case Where::Array:
                // More array elements than fields fail as trailing characters at the first extra
                // element.
                if (elements_ == b_.size()) return fail("trailing characters", stop_here(number));
                return apply(elements_++, f, number);
            case Where::Done: break;
        }
        return fail("trailing characters", stop_here(number));
    }

    bool end() {
        if (skip_depth_) {
            --skip_depth_;
            return true;
        }
        // A closing bracket while list_ is set ends the list, not the record.
        if (list_) {
            list_.reset();
            return true;
        }
        const Status s = where_ == Where::Object ? b_.finish_object() : b_.finish_array(elements_);
        // Once Done is set, any later value fails as trailing characters.
        where_ = Where::Done;
        return check(s, false);
    }

    Builder b_;
    std::string_view text_;
    const std::size_t* taken_;
    Where where_ = Where::Root;
    std::size_t skip_depth_ = 0;         // depth inside the value of an unknown key
    bool skipping_value_ = false;        // an unknown key's value comes next
    std::optional<std::size_t> pending_;  // the field whose value comes next
    std::optional<std::size_t> list_;     // the list whose items are being read
    std::size_t elements_ = 0;            // array form: fields read so far
};

std::string with_position(const Fault& f, std::string_view text) {
    std::size_t line = 1, line_start = 0;
    // The stop is clamped to the last character, so an index past the end still points inside the
    // text.
    const std::size_t stop = std::min(f.stop, text.empty() ? 0 : text.size() - 1);
    for (std::size_t i = 0; i < stop; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // Columns count characters, not the continuation bytes of UTF-8 sequences.
    std::size_t column = 0;
    for (std::size_t i = line_start; i <= stop && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    column = std::max<std::size_t>(column, 1);
    return f.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- writing ----

Result<std::string> scalar_text(const FieldValue& v, json::error_handler_t utf8) {
    // The variant index is read as a Kind, so this relies on FieldValue's alternatives standing in
    // Kind order.
    switch (static_cast<Kind>(v.index())) {
        case Kind::Bool: return std::string(std::get<bool>(v) ? "true" : "false");
        case Kind::U32: return std::to_string(std::get<std::uint32_t>(v));
        case Kind::U64: return std::to_string(std::get<std::uint64_t>(v));
        case Kind::OptionalU64: {
            const auto& o = std::get<std::optional<std::uint64_t>>(v);
            return o ? std::to_string(*o) : std::string("null");
        }
        case Kind::String:
            // The strict path goes through quote, so invalid UTF-8 comes back as an error result
            // instead of an exception.
            if (utf8 == json::error_handler_t::strict) return quote(std::get<std::string>(v));
            return json(std::get<std::string>(v)).dump(-1, ' ', false, utf8);
        case Kind::StringList: break;
    }
    // Lists are not scalars; the writers handle them themselves.
    return std::string();
}

}  // namespace

// Quotes text as a JSON string. With strict UTF-8 handling nlohmann throws on invalid bytes, and
// that is turned here into an error result.
Result<std::string> quote(std::string_view text) {
    try {
        return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        // Drop nlohmann's "[json.exception.type_error.316] " tag.
        std::string_view what = e.what();
        if (auto p = what.find("] "); p != std::string_view::npos) what.remove_prefix(p + 2);
        return err(std::string(what));
    }
}

Result<FieldValues> read_text(const RecordSpec& spec, std::string_view text) {
    // nlohmann would skip a byte order mark; a file that begins with one is not JSON here.
    if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF)
        return err(with_position(Fault{"expected value", 0}, text));

    std::size_t taken = 0;
    TextHandler handler(spec, text, &taken);
    // Both ends share the taken counter that the handler also reads through a pointer, so taken
    // must live until parsing ends.
    const TrackingIterator first(text.data(), &taken), last(text.data() + text.size(), &taken);
    const bool ok = json::sax_parse(first, last, &handler);
    // A handler fault is checked first, since it carries its own message and position.
    if (handler.fault) return err(with_position(*handler.fault, text));
    // A false result with no fault recorded is reported as "expected value" at the start.
    if (!ok) return err(with_position(Fault{"expected value", 0}, text));
    return handler.builder().take();
}

Result<FieldValues> read_value(const RecordSpec& spec, const nlohmann::json& value) {
    Builder b(spec);
    // Unlike the text reader, this walks a list's items directly, right after accept opens the
    // list.
    auto apply = [&](std::size_t i, const json& v) -> Status {
        Status s = b.accept(i, found_of(v));
        if (!s || b.kind(i) != Kind::StringList) return s;
        for (const json& item : v) {
            s = b.add_item(i, found_of(item));
            if (!s) return s;
        }
        return s;
    };

    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            auto i = b.field_index(it.key());
            // Unknown keys are skipped. An nlohmann object holds each key once, so mark_seen
            // cannot report a duplicate here.
            if (!i) continue;
            b.mark_seen(*i);
            if (Status s = apply(*i, it.value()); !s) return err(s.error());
        }
        if (Status s = b.finish_object(); !s) return err(s.error());
        return b.take();
    }
    if (value.is_array()) {
        const std::size_t n = value.size();
        // Only as many elements as there are fields are applied. The length is checked afterwards,
        // with short arrays checked first.
        for (std::size_t i = 0; i < std::min(n, b.size()); ++i)
            if (Status s = apply(i, value[i]); !s) return err(s.error());
        if (Status s = b.finish_array(n); !s) return err(s.error());
        // For example, 5 elements for 3 fields fail here, after the first 3 were accepted.
        if (n > b.size())
            return err("invalid length " + std::to_string(n) + ", expected fewer elements in array");
        return b.take();
    }
    // Any other root fails as an invalid type naming the record, as in the text form.
    return err(invalid_type(found_of(value), b.record_name()));
}

// Writes each field on its own line with a two-space indent, and list items with a four-space
// indent; an empty list becomes "[]" on the key's line. A key or string that is not valid UTF-8
// makes the whole write fail.
Result<std::string> write_pretty(const RecordSpec& spec, const FieldValues& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        out += i == 0 ? "\n  " : ",\n  ";
        auto key = quote(spec.fields[i].key);
        if (!key) return key;
        out += *key;
        out += ": ";
        if (spec.fields[i].kind == Kind::StringList) {
            // values must follow spec field order, with a vector wherever the spec says
            // StringList.
            const auto& list = std::get<std::vector<std::string>>(values[i]);
            if (list.empty()) {
                out += "[]";
                continue;
            }
            out += "[";
            for (std::size_t k = 0; k < list.size(); ++k) {
                auto item = quote(list[k]);
                if (!item) return item;
                out += k == 0 ? "\n    " : ",\n    ";
                out += *item;
            }
            out += "\n  ]";
        } else {
            auto text = scalar_text(values[i], json::error_handler_t::strict);
            if (!text) return text;
            out += *text;
        }
    }
    out += "\n}";
    return out;
}

// Writes a single line with no spaces. Invalid UTF-8 in keys and strings is replaced rather than
// failing, so this writer returns a plain string.
std::string write_compact(const RecordSpec& spec, const FieldValues& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        if (i) out += ',';
        out += json(std::string(spec.fields[i].key)).dump(-1, ' ', false, json::error_handler_t::replace);
        out += ':';
        if (spec.fields[i].kind == Kind::StringList) {
            out += '[';
            const auto& list = std::get<std::vector<std::string>>(values[i]);
            for (std::size_t k = 0; k < list.size(); ++k) {
                if (k) out += ',';
                out += json(list[k]).dump(-1, ' ', false, json::error_handler_t::replace);
            }
            out += ']';
        } else {
            // With the replace handler, scalar_text has no failing path for scalars, so its result
            // is read without a check.
            out += *scalar_text(values[i], json::error_handler_t::replace);
        }
    }
    out += '}';
    return out;
}

}  // namespace tallowick::json
