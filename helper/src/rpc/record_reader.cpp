/*
 * Reads one JSON record straight from the library's token events into a caller's structure,
 * without building a document tree. A counting iterator feeds the text and records how far reading
 * has gone; the handler keeps a small stack of open records, finds the schema field each value
 * belongs to and calls its assigner. Unknown members are skipped with everything inside them. The
 * first problem stops the parse and is reported with a line and column, so the shared byte counter
 * must stay in step with the library's reading.
 */
#include "rpc/record_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace trembit::helper::rpc::reader {
namespace {

// Walks the text for the JSON library and keeps count of the bytes it has
// read, which is where a problem was found when the library or this reader
// reports one.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // Copies of the iterator share one counter, so progress made on the library's own copy is
  // visible to ReadRecord and the handler.
  CountingIterator(const char* begin, const char* position, std::size_t* consumed)
      : begin_(begin), position_(position), consumed_(consumed) {}

  reference operator*() const { return *position_; }
  CountingIterator& operator++() {
    // The count below is computed from the position instead of being incremented, so it is right
    // whichever copy moves.
    ++position_;
    *consumed_ = static_cast<std::size_t>(position_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return position_ == other.position_; }

 private:
  const char* begin_ = nullptr;
  const char* position_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

// " at line 2 column 5": the line and the byte column of the last byte read
// (column 0 when nothing of the line has been read yet).
std::string AtPosition(std::string_view text, std::size_t consumed) {
  std::string_view read = text.substr(0, consumed);
  auto line = 1 + std::count(read.begin(), read.end(), '\n');
  auto last_newline = read.rfind('\n');
  auto column = last_newline == std::string_view::npos ? read.size() : read.size() - last_newline - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The library's description of a syntax error, reworded in this reader's terms.
std::string DescribeSyntaxError(std::string_view what, std::string_view token) {
  // The order of the tests matters. The library's messages also name the context being parsed, so
  // specific causes such as a bad escape or an invalid number are tested before the general "while
  // parsing" cases, which would otherwise claim them.
  auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
  if (has("; expected end of input")) return "trailing characters";
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("ill-formed UTF-8")) return "invalid unicode code point";
  if (has("must be followed by 4 hex digits") || has("forbidden character after backslash")) {
    return "invalid escape";
  }
  if (has("must be followed by U+DC00")) return "lone leading surrogate in hex escape";
  if (has("must follow U+D800")) return "lone trailing surrogate in hex escape";
  if (has("invalid number")) return "invalid number";
  // The context tells which construct was left open. This must precede the tests below, which
  // would report a missing comma or colon instead.
  if (has("unexpected end of input")) {
    if (has("while parsing value")) return "EOF while parsing a value";
    if (has("while parsing array")) return "EOF while parsing a list";
    return "EOF while parsing an object";
  }
  if (has("while parsing object key")) return "key must be a string";
  if (has("while parsing object separator")) return "expected `:`";
  if (has("while parsing object -")) return "expected `,` or `}`";
  if (has("while parsing array")) return "expected `,` or `]`";
  // A misspelt true, false or null. The token text may still hold what was
  // read before the literal ("\"key\":tru}").
  if (has("invalid literal")) {
    // Cuts off earlier bytes at the last separator: "key":tru} leaves tru}, whose first letter t
    // could begin a literal, so the answer is "expected ident". A word such as xyz falls through
    // to "expected value".
    auto start = token.find_last_of(":,[{ \t\r\n");
    auto literal = start == std::string_view::npos ? token : token.substr(start + 1);
    if (!literal.empty() && std::string_view("tfn").find(literal.front()) != std::string_view::npos) {
      return "expected ident";
    }
  }
  return "expected value";
}

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string DebugQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

// A float in plain decimal notation that always shows a fraction: 1.0, 2.5,
// 100000000000000000000.0.
std::string PlainFloat(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest needs 324 places after it.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  // The letters n and i recognise "nan" and "inf", which get no fraction. A whole number such as 1
  // comes out of to_chars without a point and becomes 1.0.
  if (text.find_first_of(".ni") == std::string::npos) text += ".0";
  return text;
}

std::string Describe(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::Null:
      return "null";
    case Scalar::Kind::Boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Scalar::Kind::Unsigned:
      return "integer `" + std::to_string(value.unsigned_value) + "`";
    case Scalar::Kind::Negative:
      return "integer `" + std::to_string(value.negative_value) + "`";
    case Scalar::Kind::Float:
      return "floating point `" + PlainFloat(value.float_value) + "`";
    case Scalar::Kind::String:
      return "string " + DebugQuoted(*value.string);
  }
  return "value";
}

// Receives the library's token events and fills the record.
class RecordHandler {
 public:
  // The text, counter, schema and record are only referred to, so they must outlive the handler.
  // The counter is read at the moment of a failure, not copied here.
  RecordHandler(std::string_view text, const std::size_t& consumed, const RecordSchema& schema, void* record)
      : text_(text), consumed_(consumed), root_schema_(schema), root_record_(record) {}

  // Success until the first problem is found.
  Expected<void> outcome;

  bool null() { return OnScalar(Scalar{Scalar::Kind::Null}); }
  bool boolean(bool value) {
    Scalar scalar_value{Scalar::Kind::Boolean};
    scalar_value.boolean = value;
    return OnScalar(scalar_value);
  }
  // The library calls this for integers written with a minus sign, and number_unsigned for the
  // others; hence the kind Negative even for -0.
  bool number_integer(std::int64_t value) {
    Scalar scalar_value{Scalar::Kind::Negative};
    scalar_value.negative_value = value;
    return Number(scalar_value);
  }
  bool number_unsigned(std::uint64_t value) {
    Scalar scalar_value{Scalar::Kind::Unsigned};
    scalar_value.unsigned_value = value;
    return Number(scalar_value);
  }
  // Integers that do not fit 64 bits also arrive here, so 18446744073709551616 is refused for a
  // u64 member as a floating point value.
  bool number_float(double value, const std::string&) {
    Scalar scalar_value{Scalar::Kind::Float};
    scalar_value.float_value = value;
    return Number(scalar_value);
  }
  // The scalar borrows the library's string for the duration of this call; an assigner may move
  // from it but must not keep the pointer.
  bool string(std::string& value) {
    Scalar scalar_value{Scalar::Kind::String};
    scalar_value.string = &value;
    return OnScalar(scalar_value);
  }
  bool binary(nlohmann::json::binary_t&) { return true; }  // JSON text has none
  bool start_object(std::size_t) { return Open(false); }
  bool start_array(std::size_t) { return Open(true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(std::string& name) {
    // Inside a skipped value no frame is opened, so its keys must not be matched against the
    // enclosing record.
    if (skip_depth_ > 0) return true;
    Frame& frame = frames_[open_frames_ - 1];
    auto fields = frame.schema->fields;
    auto found = std::find_if(fields.begin(), fields.end(), [&](const FieldSchema& f) { return f.name == name; });
    if (found == fields.end()) {
      // The value that follows is ignored. Repeated unknown names are not noticed, since only
      // schema fields have a bit in `seen`.
      frame.pending = kSkip;
      return true;
    }
    // One bit for each field by its position in the schema, which limits a schema to 32 fields. A
    // duplicate is refused at its key, before its value could overwrite the first.
    auto bit = std::uint32_t{1} << (found - fields.begin());
    if (frame.seen & bit) return Fail("duplicate field `" + name + "`");
    frame.seen |= bit;
    frame.pending = static_cast<int>(found - fields.begin());
    return true;
  }

  // `read` counts the bytes the library has read, without a byte it looked
  // ahead at and put back, but with the end of the text counted as one.
  bool parse_error(std::size_t read, const std::string& token, const nlohmann::detail::exception& problem) {
    std::string_view what = problem.what();
    // Leaves out the extra count for the end of the text, so the position never lies beyond the
    // last byte.
    std::size_t position = std::min(read, text_.size());
    // A well-formed token in the wrong place is reported where it starts;
    // punctuation is one byte long, and only a string's or a number's token
    // text is its own (otherwise it may still hold earlier bytes).
    auto token_length = [&]() -> std::size_t {
      auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
      if (has("- unexpected string literal") || has("- unexpected number literal")) return token.size();
      if (has("- unexpected true literal") || has("- unexpected null literal")) return 4;
      if (has("- unexpected false literal")) return 5;
      return 1;
    }();
    // Steps back from the token's last byte to its first. In {"a" "b"} the second string ends at
    // byte 8 and is 3 bytes long, so the missing colon is reported at column 6.
    if (token_length > 1 && token_length <= position) position -= token_length - 1;
    outcome = Unexpected(DescribeSyntaxError(what, token) + AtPosition(text_, position));
    return false;
  }

 private:
  // Both markers are negative so that they cannot be mistaken for a field index.
  static constexpr int kNone = -1;
  static constexpr int kSkip = -2;

  // One open record. `elements` counts the values of a record written as an array; `seen` and
  // `pending` serve one written as an object.
  struct Frame {
    const RecordSchema* schema;
    void* record;
    bool is_array;
    std::size_t elements = 0;
    std::uint32_t seen = 0;
    int pending = kNone;
  };

  // Where the next value belongs.
  struct Target {
    enum class Kind { Root, Field, Skip, Surplus } kind;
    const FieldSchema* field = nullptr;
    void* record = nullptr;
  };

  // Must be called exactly once for each value, because it uses up state: an array's element
  // counter advances, and an object's pending key is cleared.
  Target NextTarget() {
    // Tested first, because the top frame is still the record that contains the skipped value.
    if (skip_depth_ > 0) return {Target::Kind::Skip};
    if (open_frames_ == 0) return {Target::Kind::Root};
    Frame& frame = frames_[open_frames_ - 1];
    if (frame.is_array) {
      std::size_t index = frame.elements++;
      if (index >= frame.schema->fields.size()) return {Target::Kind::Surplus};
      return {Target::Kind::Field, &frame.schema->fields[index], frame.record};
    }
    // In an object a key always precedes its value, so `pending` holds either a field index or
    // kSkip here.
    int index = std::exchange(frame.pending, kNone);
    if (index == kSkip) return {Target::Kind::Skip};
    return {Target::Kind::Field, &frame.schema->fields[static_cast<std::size_t>(index)], frame.record};
  }

  void Push(Frame frame) {
    // Depends on the schemas alone, not on the input: skipped values open no frames. It guards the
    // fixed array against a schema nested deeper than it can hold.
    if (open_frames_ == kMaxRecordDepth) throw std::logic_error("record schemas nest too deeply");
    frames_[open_frames_++] = frame;
  }

  bool Number(Scalar value) {
    // The library reads one byte past a number (unless the text ends there);
    // the number itself ends one byte earlier.
    in_number_ = true;
    // The flag is set only around this call, so that Fail corrects the position for numbers and
    // for nothing else.
    bool result = OnScalar(value);
    in_number_ = false;
    return result;
  }

  bool OnScalar(Scalar value) {
    Target target = NextTarget();
    switch (target.kind) {
      case Target::Kind::Skip:
        return true;
      case Target::Kind::Surplus:
        return Fail("trailing characters");
      case Target::Kind::Root:
        // The top-level value must be an object or an array; a bare scalar has no record to fill.
        return Fail(InvalidType(value, "struct " + std::string(root_schema_.name)));
      case Target::Kind::Field:
        // Must come before the assigner is used, because an entry with a nested schema may have
        // none.
        if (target.field->nested != nullptr) return Fail(InvalidType(value, target.field->expectation));
        // Assigners return only the description; Fail adds the position, which they do not know.
        if (auto assigned = target.field->assign(target.record, value); !assigned) return Fail(assigned.error());
        return true;
    }
    return true;
  }

  bool Open(bool is_array) {
    // Counts every level, skipped ones included, so unknown members cannot nest without bound
    // either.
    if (++depth_ > kMaxNesting) return Fail("recursion limit exceeded");
    Target target = NextTarget();
    switch (target.kind) {
      // Starts or deepens a skipped region. For an unknown member with the value [{"y":1}] the
      // depth goes to 1 and 2, the key and the number are ignored, and the two closings bring it
      // back to 0.
      case Target::Kind::Skip:
        ++skip_depth_;
        return true;
      case Target::Kind::Surplus:
        return Fail("trailing characters");
      case Target::Kind::Root:
        Push({&root_schema_, root_record_, is_array});
        return true;
      case Target::Kind::Field:
        if (target.field->nested == nullptr) {
          return Fail(std::string("invalid type: ") + (is_array ? "sequence" : "map") + ", expected " +
                      std::string(target.field->expectation));
        }
        // Turns the parent's record pointer into the nested one, so the new frame's assigners work
        // on the inner structure.
        Push({target.field->nested, target.field->nested_target(target.record), is_array});
        return true;
    }
    return true;
  }

  bool Close() {
    --depth_;
    // The end of a skipped container only reduces the depth; the record around it stays open and
    // is not checked yet.
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Frame& frame = frames_[open_frames_ - 1];
    auto fields = frame.schema->fields;
    // An array must supply every field, optional ones included. An auth record written as
    // [1700000000] fails with "invalid length 1, expected struct HelperAuth with 2 elements". Too
    // many elements were already refused when the extra one arrived.
    if (frame.is_array && frame.elements < fields.size()) {
      return Fail("invalid length " + std::to_string(frame.elements) + ", expected struct " +
                  std::string(frame.schema->name) + " with " + std::to_string(fields.size()) + " elements");
    }
    if (!frame.is_array) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // Reports the first missing field in schema order, whatever order the members came in.
        if (fields[i].required && !(frame.seen & (std::uint32_t{1} << i))) {
          return Fail("missing field `" + std::string(fields[i].name) + "`");
        }
      }
    }
    --open_frames_;
    return true;
  }

  bool Fail(const std::string& description) {
    std::size_t position = consumed_;
    // A JSON number ends in a digit, so any other last byte is the one read ahead. In
    // {"version":-1,"id" the comma is byte 14 and the problem is reported at column 13. At the end
    // of the text the last byte is the digit itself and nothing is subtracted.
    if (in_number_ && position > 0) {
      char last = text_[position - 1];
      if (last < '0' || last > '9') --position;
    }
    outcome = Unexpected(description + AtPosition(text_, position));
    // Returning false makes the library stop, so no later event can replace this outcome.
    return false;
  }

  std::string_view text_;
  const std::size_t& consumed_;
  const RecordSchema& root_schema_;
  void* root_record_;
  // Records nest only a few levels (a request holds its auth record); a
  // fixed stack keeps the per-request reading free of this allocation.
  static constexpr std::size_t kMaxRecordDepth = 4;
  std::array<Frame, kMaxRecordDepth> frames_{};
  std::size_t open_frames_ = 0;
  // Between events that succeed, this equals open_frames_ plus skip_depth_: each opened container
  // raises exactly one of those two, and its end lowers the same one.
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
  bool in_number_ = false;
};

}  // namespace

// Shared with the assigners, which word their refusals through this and InvalidValue. The text
// carries no position; the handler appends it.
std::string InvalidType(const Scalar& value, std::string_view expectation) {
  return "invalid type: " + Describe(value) + ", expected " + std::string(expectation);
}

std::string InvalidValue(const Scalar& value, std::string_view expectation) {
  return "invalid value: " + Describe(value) + ", expected " + std::string(expectation);
}

Expected<void> ReadRecord(std::string_view text, const RecordSchema& schema, void* record) {
  // The library would skip a byte order mark; the protocol has none.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
    // Refused at column 1, the byte a mark starts with. No JSON value can begin with 0xEF, so no
    // valid text is lost.
    return Unexpected("expected value" + AtPosition(text, 1));
  }
  // Declared before the handler and the iterators, which all refer to it.
  std::size_t consumed = 0;
  RecordHandler handler(text, consumed, schema, record);
  CountingIterator first(text.data(), text.data(), &consumed);
  CountingIterator last(text.data(), text.data() + text.size(), &consumed);
  // The library parses strictly by default: anything but whitespace after the record is an error,
  // reported as "trailing characters".
  bool complete = nlohmann::json::sax_parse(first, last, &handler);
  // Keeps an incomplete parse from being returned as success if no problem was recorded.
  if (!complete && handler.outcome) {
    handler.outcome = Unexpected("EOF while parsing a value" + AtPosition(text, consumed));
  }
  return handler.outcome;
}

}  // namespace trembit::helper::rpc::reader
