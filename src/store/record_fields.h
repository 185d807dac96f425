// The one description of a record: for each member, the SQL expression its
// row gives it, the JSON key it is written under, and the member itself. The
// SELECT list, the row reader and the JSON writer are derived from it, so the
// three cannot disagree. Only the store's own source files include this.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/skill_generations.h"  // DecodeParentIDs: the stored form of a string list

namespace kelvra::store {

// One member of a record T. `column` is "" for a member no row holds (a
// project's directories, a computed value); `key` is "" for a member never
// written to JSON (a session's MCP token). Exactly one member pointer is set.
template <typename T>
struct Field {
  std::string_view column;
  std::string_view key;
  std::string T::*text = nullptr;
  int64_t T::*integer = nullptr;
  bool T::*flag = nullptr;
  double T::*real = nullptr;                          // JSON: a whole number is written without a fraction
  std::optional<std::string> T::*opt_text = nullptr;  // NULL in the row, null in JSON
  std::optional<int64_t> T::*opt_integer = nullptr;
  std::vector<std::string> T::*list = nullptr;  // stored as JSON array text, written as an array
  bool (*computed)(const T&) = nullptr;         // JSON only, derived from the other members
};

// Field makers: Col(column, key, &T::Member); kNoJson as the key keeps a
// member out of JSON; Computed(key, fn) is a derived JSON member.
inline constexpr std::string_view kNoJson = "";
inline constexpr std::string_view kNoColumn = "";

template <typename T>
constexpr Field<T> Col(std::string_view c, std::string_view k, std::string T::*m) {
  return {.column = c, .key = k, .text = m};
}
template <typename T>
constexpr Field<T> Col(std::string_view c, std::string_view k, int64_t T::*m) {
  return {.column = c, .key = k, .integer = m};
}
template <typename T>
constexpr Field<T> Col(std::string_view c, std::string_view k, bool T::*m) {
  return {.column = c, .key = k, .flag = m};
}
template <typename T>
constexpr Field<T> Col(std::string_view c, std::string_view k, double T::*m) {
  return {.column = c, .key = k, .real = m};
}
template <typename T>
constexpr Field<T> Col(std::string_view c, std::string_view k, std::optional<std::string> T::*m) {
  return {.column = c, .key = k, .opt_text = m};
}
template <typename T>
constexpr Field<T> Col(std::string_view c, std::string_view k, std::optional<int64_t> T::*m) {
  return {.column = c, .key = k, .opt_integer = m};
}
template <typename T>
constexpr Field<T> Col(std::string_view c, std::string_view k, std::vector<std::string> T::*m) {
  return {.column = c, .key = k, .list = m};
}
template <typename T>
constexpr Field<T> Computed(std::string_view k, bool (*fn)(const T&)) {
  return {.column = kNoColumn, .key = k, .computed = fn};
}

// Specialised once per record (record_descriptions.h): the table its rows
// come from ("" for a record no table holds) and its members in JSON order.
//   template <> struct Describe<X> {
//     static constexpr std::string_view kTable = "...";
//     static constexpr Field<X> kFields[] = {...};
//   };
template <typename T>
struct Describe;

// "a, b, c": every member read from the row, in description order.
template <typename T>
const std::string& ColumnList() {
  static const std::string list = [] {
    std::string out;
    for (const Field<T>& f : Describe<T>::kFields) {
      if (f.column.empty()) continue;
      if (!out.empty()) out += ", ";
      out += f.column;
    }
    return out;
  }();
  return list;
}

// "SELECT <column list> FROM <table> ", ready for a WHERE or ORDER BY.
template <typename T>
const std::string& SelectFrom() {
  static const std::string sql = "SELECT " + ColumnList<T>() + " FROM " + std::string(Describe<T>::kTable) + " ";
  return sql;
}

// The record in the current row of a statement that selects ColumnList<T>() first.
template <typename T>
T ReadRow(const Stmt& q) {
  T r;
  int i = 0;
  for (const Field<T>& f : Describe<T>::kFields) {
    if (f.column.empty()) continue;
    if (f.text)
      r.*f.text = q.Text(i);
    else if (f.integer)
      r.*f.integer = q.Int(i);
    else if (f.flag)
      r.*f.flag = q.Int(i) != 0;
    else if (f.real)
      r.*f.real = q.Double(i);
    else if (f.opt_text)
      r.*f.opt_text = q.OptText(i);
    else if (f.opt_integer)
      r.*f.opt_integer = q.OptInt(i);
    else if (f.list)
      r.*f.list = DecodeParentIDs(q.Text(i));
    ++i;
  }
  return r;
}

// Every remaining row of the statement as records.
template <typename T>
Result<std::vector<T>> ReadRows(Stmt& q) {
  return Collect<T>(q, ReadRow<T>);
}

// The one row of the statement, or the store's not-found error.
template <typename T>
Result<T> ReadOne(Stmt& q) {
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(NoRowsError());
  return ReadRow<T>(q);
}

}  // namespace kelvra::store
