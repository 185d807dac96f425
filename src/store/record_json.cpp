#include "store/record_json.h"

#include "store/record_descriptions.h"

namespace kelvra::store {
namespace {

// A float member that holds a whole number is written without a fraction
// ("0", not "0.0"), like every other JSON writer the clients know.
Json Number(double v) {
  if (v == static_cast<double>(static_cast<int64_t>(v)) && v > -1e15 && v < 1e15) return static_cast<int64_t>(v);
  return v;
}

template <typename T>
Json OrNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// The members of the record's description that have a JSON key, in order.
template <typename T>
Json Write(const T& r) {
  Json j = Json::object();
  for (const Field<T>& f : Describe<T>::kFields) {
    if (f.key.empty()) continue;
    Json& out = j[std::string(f.key)];
    if (f.text)
      out = r.*f.text;
    else if (f.integer)
      out = r.*f.integer;
    else if (f.flag)
      out = r.*f.flag;
    else if (f.real)
      out = Number(r.*f.real);
    else if (f.opt_text)
      out = OrNull(r.*f.opt_text);
    else if (f.opt_integer)
      out = OrNull(r.*f.opt_integer);
    else if (f.list)
      out = r.*f.list;
    else if (f.computed)
      out = f.computed(r);
  }
  return j;
}

}  // namespace

Json ToJson(const Project& p) { return Write(p); }
Json ToJson(const MemoryVersion& v) { return Write(v); }
Json ToJson(const Session& s) { return Write(s); }
Json ToJson(const TranscriptEvent& e) { return Write(e); }
Json ToJson(const Skill& k) { return Write(k); }
Json ToJson(const SkillGeneration& g) { return Write(g); }
Json ToJson(const SkillStats& st) { return Write(st); }
Json ToJson(const SkillUsage& u) { return Write(u); }
Json ToJson(const PipelineStep& st) { return Write(st); }
Json ToJson(const Suggestion& sg) { return Write(sg); }
Json ToJson(const Secret& r) { return Write(r); }
Json ToJson(const SecretAudit& a) { return Write(a); }
Json ToJson(const RetroRun& r) { return Write(r); }
Json ToJson(const RetroCluster& c) { return Write(c); }
Json ToJson(const ChatThread& t) { return Write(t); }
Json ToJson(const ChatMessage& m) { return Write(m); }

}  // namespace kelvra::store
