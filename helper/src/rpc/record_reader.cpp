#include "rpc/record_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "trembit/hex.h"
#include "trembit/utf.h"

namespace trembit::helper::rpc::reader {
namespace {

// The reader's own wording of what is wrong with the text.
constexpr std::string_view kEofInString = "EOF while parsing a string";
constexpr std::string_view kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kNotUtf8 = "invalid unicode code point";
constexpr std::string_view kBadEscape = "invalid escape";
constexpr std::string_view kLoneLeading = "lone leading surrogate in hex escape";
constexpr std::string_view kLoneTrailing = "lone trailing surrogate in hex escape";
constexpr std::string_view kBadNumber = "invalid number";
constexpr std::string_view kNumberTooLong = "number too long (more than 20 characters)";
static_assert(kMaxNumberLength == 20, "the text names the length");

// " at line 2 column 5": where a problem was found, given how many bytes had
// been read: the line and the byte column of the last byte read (column 0
// when nothing of the line has been read yet).
std::string AtPosition(std::string_view text, std::size_t consumed) {
  std::string_view read = text.substr(0, consumed);
  auto line = 1 + std::count(read.begin(), read.end(), '\n');
  auto last_newline = read.rfind('\n');
  auto column = last_newline == std::string_view::npos ? read.size() : read.size() - last_newline - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

enum class TokenKind {
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kColon,
  kComma,
  kString,
  kNumber,
  kTrue,
  kFalse,
  kNull,
  kEnd,
  kBad,  // a malformed token, or a byte that begins none
};

// One token of the text: bytes [start, end). A bad token says what is wrong
// with it (nothing for a byte that begins no token or a misspelt literal,
// which the parser words by where it stands) and ends where that was found:
// its `end` is how many bytes had been read then (the failing byte included;
// at the end of the text, the text's length).
struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::size_t start = 0;
  std::size_t end = 0;
  bool escaped = false;           // kString: holds escapes
  std::size_t decoded_size = 0;   // kString: bytes once unescaped
  bool integral = true;           // kNumber: no fraction, no exponent
  bool negative = false;          // kNumber: starts with '-'
  std::string_view problem = {};  // kBad
};

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr std::size_t Utf8Width(std::uint32_t code_point) {
  return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

// Splits the text into tokens, checking each completely (escapes, UTF-8,
// the number grammar and length) without copying anything; a string is
// unescaped only when asked for (Decode).
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Token Next() {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
    if (at_ >= text_.size()) return {.kind = TokenKind::kEnd, .start = at_, .end = at_};
    const std::size_t start = at_;
    Token token;
    switch (text_[start]) {
      case '{':
        token = Single(TokenKind::kBeginObject, start);
        break;
      case '}':
        token = Single(TokenKind::kEndObject, start);
        break;
      case '[':
        token = Single(TokenKind::kBeginArray, start);
        break;
      case ']':
        token = Single(TokenKind::kEndArray, start);
        break;
      case ':':
        token = Single(TokenKind::kColon, start);
        break;
      case ',':
        token = Single(TokenKind::kComma, start);
        break;
      case '"':
        token = ScanString(start);
        break;
      case 't':
        token = ScanLiteral(start, "true", TokenKind::kTrue);
        break;
      case 'f':
        token = ScanLiteral(start, "false", TokenKind::kFalse);
        break;
      case 'n':
        token = ScanLiteral(start, "null", TokenKind::kNull);
        break;
      default:
        token = text_[start] == '-' || IsDigit(text_[start]) ? ScanNumber(start) : Bad(start, {}, start + 1);
    }
    at_ = token.end;
    return token;
  }

  // The unescaped text of a string token.
  std::string Decode(const Token& token) const {
    const std::string_view raw = text_.substr(token.start + 1, token.end - token.start - 2);
    if (!token.escaped) return std::string(raw);
    std::string out;
    out.reserve(token.decoded_size);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        out += raw[i];
        continue;
      }
      const char escape = raw[++i];
      switch (escape) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code_point = Hex4(raw, i + 1);
          i += 4;
          if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (Hex4(raw, i + 3) - 0xDC00);
            i += 6;
          }
          AppendUtf8(out, code_point);
          break;
        }
        default:  // '"', '\\', '/'
          out += escape;
      }
    }
    return out;
  }

  // The number token's value as a double (it is at most kMaxNumberLength
  // characters long): infinite when out of range.
  double ToDouble(const Token& token) const {
    char digits[kMaxNumberLength + 1] = {};
    std::copy(text_.begin() + static_cast<std::ptrdiff_t>(token.start),
              text_.begin() + static_cast<std::ptrdiff_t>(token.end), digits);
    return std::strtod(digits, nullptr);
  }

  // The integral number token's magnitude; false when it does not fit 64 bits.
  bool Magnitude(const Token& token, std::uint64_t& magnitude) const {
    const char* first = text_.data() + token.start + (token.negative ? 1 : 0);
    const char* last = text_.data() + token.end;
    return std::from_chars(first, last, magnitude).ec == std::errc();
  }

 private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  static std::uint32_t Hex4(std::string_view text, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = value * 16 + static_cast<std::uint32_t>(HexDigitValue(text[at + k]));
    return value;
  }

  // One past byte `index`, or the text's length when the text ends first:
  // how many bytes were read when byte `index` was found wrong.
  std::size_t FailedAt(std::size_t index) const { return std::min(index + 1, text_.size()); }

  static Token Single(TokenKind kind, std::size_t start) { return {.kind = kind, .start = start, .end = start + 1}; }

  static Token Bad(std::size_t start, std::string_view problem, std::size_t failed_at) {
    return {.kind = TokenKind::kBad, .start = start, .end = failed_at, .problem = problem};
  }

  Token ScanLiteral(std::size_t start, std::string_view literal, TokenKind kind) const {
    for (std::size_t k = 1; k < literal.size(); ++k) {
      if (start + k >= text_.size() || text_[start + k] != literal[k]) return Bad(start, {}, FailedAt(start + k));
    }
    return {.kind = kind, .start = start, .end = start + literal.size()};
  }

  // Four hexadecimal digits from `at`; the index of the first byte that is
  // none (the text's length when it ends first) otherwise.
  std::uint32_t ReadHex4(std::size_t at, std::size_t& failed) const {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int digit = at + k < text_.size() ? HexDigitValue(text_[at + k]) : -1;
      if (digit < 0) {
        failed = at + k;
        return 0;
      }
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    failed = std::string_view::npos;
    return value;
  }

  Token ScanString(std::size_t start) const {
    Token token{.kind = TokenKind::kString, .start = start};
    const std::size_t size = text_.size();
    std::size_t i = start + 1;
    for (;;) {
      if (i >= size) return Bad(start, kEofInString, size);
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') break;
      if (c == '\\') {
        token.escaped = true;
        if (++i >= size) return Bad(start, kBadEscape, size);
        const std::string_view simple = "\"\\/bfnrt";
        if (simple.find(text_[i]) != std::string_view::npos) {
          ++token.decoded_size;
          ++i;
          continue;
        }
        if (text_[i] != 'u') return Bad(start, kBadEscape, FailedAt(i));
        std::size_t failed = 0;
        const std::uint32_t first = ReadHex4(i + 1, failed);
        if (failed != std::string_view::npos) return Bad(start, kBadEscape, FailedAt(failed));
        const std::size_t after = i + 5;
        if (first >= 0xDC00 && first <= 0xDFFF) return Bad(start, kLoneTrailing, after);
        if (first < 0xD800 || first > 0xDFFF) {
          token.decoded_size += Utf8Width(first);
          i = after;
          continue;
        }
        // A leading surrogate: its trailing half must follow as "\uDC00".."\uDFFF".
        if (after >= size || text_[after] != '\\') return Bad(start, kLoneLeading, FailedAt(after));
        if (after + 1 >= size || text_[after + 1] != 'u') return Bad(start, kLoneLeading, FailedAt(after + 1));
        const std::uint32_t second = ReadHex4(after + 2, failed);
        if (failed != std::string_view::npos) return Bad(start, kBadEscape, FailedAt(failed));
        if (second < 0xDC00 || second > 0xDFFF) return Bad(start, kLoneLeading, after + 6);
        token.decoded_size += 4;
        i = after + 6;
        continue;
      }
      if (c < 0x20) return Bad(start, kControlInString, i + 1);
      if (c < 0x80) {
        ++token.decoded_size;
        ++i;
        continue;
      }
      // A run of bytes above ASCII must be well-formed UTF-8 by itself.
      std::size_t run_end = i;
      while (run_end < size && static_cast<unsigned char>(text_[run_end]) >= 0x80) ++run_end;
      if (const auto fault = FindUtf8Fault(text_.substr(i, run_end - i))) {
        return Bad(start, kNotUtf8, FailedAt(i + fault->at));
      }
      token.decoded_size += run_end - i;
      i = run_end;
    }
    token.end = i + 1;
    return token;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, at most kMaxNumberLength
  // characters: a longer token is refused at the first character beyond,
  // before anything has been converted.
  Token ScanNumber(std::size_t start) const {
    Token token{.kind = TokenKind::kNumber, .start = start};
    const std::size_t size = text_.size();
    std::size_t i = start;
    Token refusal;
    // Takes byte `i` into the token unless that makes it too long.
    auto take = [&]() {
      if (i - start >= kMaxNumberLength) {
        refusal = Bad(start, kNumberTooLong, i + 1);
        return false;
      }
      ++i;
      return true;
    };
    auto digit_here = [&] { return i < size && IsDigit(text_[i]); };
    auto digits = [&]() {
      if (!digit_here()) {
        refusal = Bad(start, kBadNumber, FailedAt(i));
        return false;
      }
      while (digit_here()) {
        if (!take()) return false;
      }
      return true;
    };
    if (text_[i] == '-') {
      token.negative = true;
      ++i;
    }
    if (i < size && text_[i] == '0') {
      if (!take()) return refusal;
    } else if (!digits()) {
      return refusal;
    }
    if (i < size && text_[i] == '.') {
      token.integral = false;
      if (!take() || !digits()) return refusal;
    }
    if (i < size && (text_[i] == 'e' || text_[i] == 'E')) {
      token.integral = false;
      if (!take()) return refusal;
      if (i < size && (text_[i] == '+' || text_[i] == '-') && !take()) return refusal;
      if (!digits()) return refusal;
    }
    token.end = i;
    return token;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The library-independent part of a syntax error's text: where in the
// grammar the unexpected token stood.
enum class Context { kValue, kArray, kObject, kObjectKey, kObjectSeparator, kAfterRoot };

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

// A string as an error text shows it: quoted whole when short, otherwise its
// first whole characters within kQuotedStringBytes and its length:
//   "abc"    "aaaa...a" (the first 64 of 146000 bytes)
std::string QuotedForError(std::string_view text) {
  if (text.size() <= kQuotedStringBytes) return DebugQuoted(text);
  std::size_t cut = kQuotedStringBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return DebugQuoted(text.substr(0, cut)) + " (the first " + std::to_string(cut) + " of " +
         std::to_string(text.size()) + " bytes)";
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
      return "string " + QuotedForError(*value.string);
  }
  return "value";
}

// Walks the tokens of one JSON document and fills the record as it goes;
// the first problem, of the text or of the record, ends the walk.
class RecordParser {
 public:
  RecordParser(std::string_view text, const RecordSchema& schema, void* record)
      : text_(text), lexer_(text), root_schema_(schema), root_record_(record) {}

  Expected<void> Parse() {
    Token token = lexer_.Next();
    for (;;) {
      // A value begins with `token`.
      switch (token.kind) {
        case TokenKind::kBeginObject:
          if (auto opened = Open(token, false); !opened) return opened;
          token = lexer_.Next();
          if (token.kind == TokenKind::kEndObject) {
            if (auto closed = Close(token); !closed) return closed;
            break;
          }
          if (auto member = Member(Token(token), token); !member) return member;
          continue;
        case TokenKind::kBeginArray:
          if (auto opened = Open(token, true); !opened) return opened;
          token = lexer_.Next();
          if (token.kind == TokenKind::kEndArray) {
            if (auto closed = Close(token); !closed) return closed;
            break;
          }
          continue;
        case TokenKind::kString:
        case TokenKind::kNumber:
        case TokenKind::kTrue:
        case TokenKind::kFalse:
        case TokenKind::kNull:
          if (auto taken = OnScalar(token); !taken) return taken;
          break;
        default:
          return SyntaxError(Context::kValue, token);
      }
      // A value is done; what may follow depends on what holds it.
      for (;;) {
        token = lexer_.Next();
        if (depth_ == 0) {
          if (token.kind == TokenKind::kEnd) return {};
          return SyntaxError(Context::kAfterRoot, token);
        }
        const bool in_array = containers_[depth_ - 1];
        if (token.kind == TokenKind::kComma) {
          token = lexer_.Next();
          if (!in_array) {
            if (auto member = Member(Token(token), token); !member) return member;
          }
          break;
        }
        if (token.kind != (in_array ? TokenKind::kEndArray : TokenKind::kEndObject)) {
          return SyntaxError(in_array ? Context::kArray : Context::kObject, token);
        }
        if (auto closed = Close(token); !closed) return closed;
      }
    }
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

  Unexpected<std::string> Fail(const std::string& description, std::size_t consumed) const {
    return Unexpected(description + AtPosition(text_, consumed));
  }

  Unexpected<std::string> SyntaxError(Context context, const Token& token) const {
    std::size_t consumed = token.start + 1;  // a well-formed token in the wrong place: where it starts
    if (token.kind == TokenKind::kBad) consumed = token.end;
    if (token.kind == TokenKind::kEnd) consumed = text_.size();
    return Fail(std::string(SyntaxText(context, token)), consumed);
  }

  std::string_view SyntaxText(Context context, const Token& token) const {
    if (context == Context::kAfterRoot) return "trailing characters";
    if (token.kind == TokenKind::kBad && !token.problem.empty()) return token.problem;
    if (token.kind == TokenKind::kEnd) {
      if (context == Context::kValue) return "EOF while parsing a value";
      return context == Context::kArray ? "EOF while parsing a list" : "EOF while parsing an object";
    }
    switch (context) {
      case Context::kObjectKey:
        return "key must be a string";
      case Context::kObjectSeparator:
        return "expected `:`";
      case Context::kObject:
        return "expected `,` or `}`";
      case Context::kArray:
        return "expected `,` or `]`";
      default:
        break;
    }
    // A misspelt true, false or null.
    if (token.kind == TokenKind::kBad && std::string_view("tfn").find(text_[token.start]) != std::string_view::npos) {
      return "expected ident";
    }
    return "expected value";
  }

  // An object member from its key token: the key, its colon, and the token
  // that begins its value (into `value`).
  Expected<void> Member(const Token& key, Token& value) {
    if (key.kind != TokenKind::kString) return SyntaxError(Context::kObjectKey, key);
    if (auto named = Key(key); !named) return named;
    const Token colon = lexer_.Next();
    if (colon.kind != TokenKind::kColon) return SyntaxError(Context::kObjectSeparator, colon);
    value = lexer_.Next();
    return {};
  }

  Expected<void> Key(const Token& token) {
    if (skip_depth_ > 0) return {};
    Frame& frame = frames_[open_frames_ - 1];
    const std::string decoded = token.escaped ? lexer_.Decode(token) : std::string();
    const std::string_view name =
        token.escaped ? std::string_view(decoded) : text_.substr(token.start + 1, token.end - token.start - 2);
    auto fields = frame.schema->fields;
    auto found = std::find_if(fields.begin(), fields.end(), [&](const FieldSchema& f) { return f.name == name; });
    if (found == fields.end()) {
      frame.pending = kSkip;
      return {};
    }
    auto bit = std::uint32_t{1} << (found - fields.begin());
    if (frame.seen & bit) return Fail("duplicate field `" + std::string(name) + "`", token.end);
    frame.seen |= bit;
    frame.pending = static_cast<int>(found - fields.begin());
    return {};
  }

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

  // The number token's value: an integer when it has neither fraction nor
  // exponent and fits 64 bits, else a float.
  Scalar NumberValue(const Token& token) const {
    std::uint64_t magnitude = 0;
    if (token.integral && lexer_.Magnitude(token, magnitude)) {
      if (!token.negative) return {.kind = Scalar::Kind::Unsigned, .unsigned_value = magnitude};
      constexpr auto kMostNegative = std::uint64_t{1} << 63;
      if (magnitude <= kMostNegative) {
        // -2^63 has no positive counterpart: negate in unsigned arithmetic.
        return {.kind = Scalar::Kind::Negative, .negative_value = static_cast<std::int64_t>(0 - magnitude)};
      }
    }
    return {.kind = Scalar::Kind::Float, .float_value = lexer_.ToDouble(token)};
  }

  Expected<void> OnScalar(const Token& token) {
    // A value no field takes has been checked as a token and is not
    // converted at all.
    const Target target = NextTarget();
    if (target.kind == Target::Kind::Skip) return {};
    if (target.kind == Target::Kind::Surplus) return Fail("trailing characters", token.end);
    Scalar value{Scalar::Kind::Null};
    if (token.kind == TokenKind::kNumber) {
      value = NumberValue(token);
      if (value.kind == Scalar::Kind::Float && !std::isfinite(value.float_value)) {
        return Fail("expected value", token.end);
      }
    }
    std::string text;
    if (token.kind == TokenKind::kString) {
      text = lexer_.Decode(token);
      value = {.kind = Scalar::Kind::String, .string = &text};
    } else if (token.kind == TokenKind::kTrue || token.kind == TokenKind::kFalse) {
      value = {.kind = Scalar::Kind::Boolean, .boolean = token.kind == TokenKind::kTrue};
    }
    if (target.kind == Target::Kind::Root) {
      return Fail(InvalidType(value, "struct " + std::string(root_schema_.name)), token.end);
    }
    if (target.field->nested != nullptr) return Fail(InvalidType(value, target.field->expectation), token.end);
    if (auto assigned = target.field->assign(target.record, value); !assigned) return Fail(assigned.error(), token.end);
    return {};
  }

  Expected<void> Open(const Token& token, bool is_array) {
    if (++depth_ > kMaxNesting) return Fail("recursion limit exceeded", token.end);
    containers_[depth_ - 1] = is_array;
    Target target = NextTarget();
    switch (target.kind) {
      case Target::Kind::Skip:
        ++skip_depth_;
        return {};
      case Target::Kind::Surplus:
        return Fail("trailing characters", token.end);
      case Target::Kind::Root:
        Push({&root_schema_, root_record_, is_array});
        return {};
      case Target::Kind::Field:
        if (target.field->nested == nullptr) {
          return Fail(std::string("invalid type: ") + (is_array ? "sequence" : "map") + ", expected " +
                          std::string(target.field->expectation),
                      token.end);
        }
        Push({target.field->nested, target.field->nested_target(target.record), is_array});
        return {};
    }
    return {};
  }

  Expected<void> Close(const Token& token) {
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return {};
    }
    const Frame& frame = frames_[open_frames_ - 1];
    auto fields = frame.schema->fields;
    if (frame.is_array && frame.elements < fields.size()) {
      return Fail("invalid length " + std::to_string(frame.elements) + ", expected struct " +
                      std::string(frame.schema->name) + " with " + std::to_string(fields.size()) + " elements",
                  token.end);
    }
    if (!frame.is_array) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !(frame.seen & (std::uint32_t{1} << i))) {
          return Fail("missing field `" + std::string(fields[i].name) + "`", token.end);
        }
      }
    }
    --open_frames_;
    return {};
  }

  std::string_view text_;
  Lexer lexer_;
  const RecordSchema& root_schema_;
  void* root_record_;
  // Records nest only a few levels (a request holds its auth record); a
  // fixed stack keeps the per-request reading free of this allocation.
  static constexpr std::size_t kMaxRecordDepth = 4;
  std::array<Frame, kMaxRecordDepth> frames_{};
  std::size_t open_frames_ = 0;
  std::size_t depth_ = 0;  // open containers, skipped ones included
  std::size_t skip_depth_ = 0;
  // Whether each of the depth_ open containers is an array; Open refuses a
  // level beyond kMaxNesting before it records it.
  std::array<bool, kMaxNesting> containers_{};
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
  // A byte order mark is no JSON; the protocol has none.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
    return Unexpected("expected value" + AtPosition(text, 1));
  }
  return RecordParser(text, schema, record).Parse();
}

}  // namespace trembit::helper::rpc::reader
