// Request bodies as every handler decodes them.
#include <algorithm>

#include "core/json.h"
#include "entries.h"

namespace kelvra::fuzz {
namespace {

// How many arrays and objects nest at the deepest point (a scalar alone is
// 0); stops descending one level past the limit, which alone is the failure.
int Depth(const Json& v, int level = 0) {
  if (!v.is_structured()) return level;
  int deepest = level + 1;
  if (deepest > kMaxJsonDepth) return deepest;
  for (const auto& child : v) deepest = std::max(deepest, Depth(child, level + 1));
  return deepest;
}

// Every typed member reader on every member: each must either take the value
// or refuse it, never misread it.
std::string ReadEveryMember(const Json& obj) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    std::string s;
    int64_t i64 = 0;
    int i32 = 0;
    bool b = false;
    std::vector<std::string> list;
    std::optional<std::string> opt;
    bool str_ok = ReadMember(obj, key, s).has_value();
    ReadMember(obj, key, opt);
    bool int_ok = ReadMember(obj, key, i64).has_value();
    ReadMember(obj, key, i32);
    ReadMember(obj, key, b);
    ReadMember(obj, key, list);
    if (str_ok != (it->is_string() || it->is_null())) return "ReadMember(string) errou o tipo de \"" + key + "\"";
    if (int_ok && it->is_number() && static_cast<double>(i64) != it->get<double>())
      return "ReadMember(int64) leu outro valor em \"" + key + "\"";
  }
  return "";
}

// DecodeStringMap must agree with DecodeBody on the same text.
std::string CheckStringMap(std::string_view input, const Json& v) {
  auto m = DecodeStringMap(input);
  bool all_strings = v.is_object();
  if (all_strings)
    for (const auto& member : v) all_strings = all_strings && member.is_string();
  if (!m) return v.is_null() || all_strings ? "DecodeStringMap recusou um objeto de textos" : "";
  if (!v.is_null() && !all_strings) return "DecodeStringMap aceitou o que não é um objeto de textos";
  if (m->size() != (v.is_null() ? 0 : v.size())) return "DecodeStringMap perdeu membros";
  for (const auto& [k, val] : *m)
    if (!v.contains(k) || v[k] != val) return "DecodeStringMap mudou o membro \"" + k + "\"";
  return "";
}

}  // namespace

std::string JsonBody(std::string_view input) {
  auto v = DecodeBody(input);
  if (!v) return DecodeStringMap(input) ? "DecodeStringMap aceitou um corpo que DecodeBody recusa" : "";
  if (Depth(*v) > kMaxJsonDepth) return "corpo aninhado além do limite foi aceito";
  if (v->is_object())
    if (auto why = ReadEveryMember(*v); !why.empty()) return why;
  if (auto why = CheckStringMap(input, *v); !why.empty()) return why;

  std::string text = EncodeAnswer(*v);
  if (text.empty() || text.back() != '\n') return "resposta sem a quebra de linha final";
  if (text.find_first_of("<>&") != std::string::npos) return "resposta com <, > ou & sem escape";
  auto again = DecodeBody(text);
  if (!again) return "a resposta codificada não decodifica: " + again.error().Text();
  if (*again != *v) return "decodificar a resposta codificada não devolve o mesmo valor";
  return "";
}

}  // namespace kelvra::fuzz
