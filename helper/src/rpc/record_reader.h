#pragma once
// A small schema-driven reader that fills a C++ record from JSON text and
// words every failure the way the protocol's clients see it ("missing field
// `id` at line 1 column 2").
//
// Its cost is linear in the text, whatever a stranger puts there: every byte
// is looked at a bounded number of times, a value that no field takes (an
// unknown member, a surplus element) is checked but never copied, a string
// is copied once into exactly the room it needs, and no number token longer
// than the protocol's numbers need (kMaxNumberLength) is converted at all.
// Its error texts are bounded too: a string is quoted by its first
// kQuotedStringBytes bytes at most.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "trembit/expected.h"

namespace trembit::helper::rpc::reader {

// One scalar JSON value.
struct Scalar {
  enum class Kind { Null, Boolean, Unsigned, Negative, Float, String } kind;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;  // also -0
  double float_value = 0;
  std::string* string = nullptr;  // Kind::String: the unescaped UTF-8 text, may be moved from
};

struct RecordSchema;

// One member of a record. Scalar members set themselves through `assign`,
// which fails with an error description ("invalid type: ..."); record members
// give the nested record's schema and where it lives.
struct FieldSchema {
  std::string_view name;
  bool required;
  std::string_view expectation;  // "a string", "u32", "struct HelperAuth", ...
  Expected<void> (*assign)(void* record, Scalar& value) = nullptr;
  const RecordSchema* nested = nullptr;
  void* (*nested_target)(void* record) = nullptr;
};

struct RecordSchema {
  std::string_view name;  // "HelperRequest"
  std::span<const FieldSchema> fields;
};

inline constexpr std::size_t kMaxNesting = 128;
// The protocol's numbers are u32 and u64: the largest, 18446744073709551615,
// has 20 digits. A longer number token, anywhere in the text, is refused
// with "number too long (more than 20 characters)" at its 21st character.
inline constexpr std::size_t kMaxNumberLength = 20;
// A string in an error text is quoted whole up to this many bytes, else by
// its first whole characters within them.
inline constexpr std::size_t kQuotedStringBytes = 64;

// Fills `*record` (of the type `schema` describes) from `text`. Fails on the
// first problem with its text and " at line L column C" suffix.
Expected<void> ReadRecord(std::string_view text, const RecordSchema& schema, void* record);

// "invalid type: <what the value is>, expected <expectation>"; a number out of
// range is "invalid value: integer `N`, expected <expectation>".
std::string InvalidType(const Scalar& value, std::string_view expectation);
std::string InvalidValue(const Scalar& value, std::string_view expectation);

}  // namespace trembit::helper::rpc::reader
