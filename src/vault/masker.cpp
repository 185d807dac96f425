// Aho–Corasick over the kept values: one pass over the text whatever the
// number of values, with the root's transitions in a table (most bytes of a
// transcript leave the automaton at the root).
#include "vault/masker.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace kelvra::vault {
namespace {

size_t CodePoints(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

size_t AlignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

}  // namespace

std::string SecretMarker(std::string_view names) { return "[segredo " + std::string(names) + "]"; }

void ValueMasker::Load(const std::vector<Value>& in) {
  std::unique_lock lock(mu_);
  std::vector<Entry> kept;
  std::vector<std::string_view> values;
  for (const auto& v : in)
    if (CodePoints(v.value) >= kMinMaskedChars) {
      kept.push_back(Entry{std::string(v.id), std::string(v.name)});
      values.push_back(v.value);
    }
  Rebuild(std::move(kept), values);
}

void ValueMasker::KeptBut(std::string_view id, std::vector<Entry>& kept, std::vector<std::string_view>& values) const {
  for (const auto& e : entries_)
    if (e.id != id) {
      kept.push_back(e);
      values.push_back(ValueOf(e));
    }
}

void ValueMasker::Set(std::string_view id, std::string_view name, std::string_view value) {
  std::unique_lock lock(mu_);
  std::vector<Entry> kept;
  std::vector<std::string_view> values;
  KeptBut(id, kept, values);
  if (CodePoints(value) >= kMinMaskedChars) {
    kept.push_back(Entry{std::string(id), std::string(name)});
    values.push_back(value);
  }
  Rebuild(std::move(kept), values);
}

void ValueMasker::Remove(std::string_view id) {
  std::unique_lock lock(mu_);
  std::vector<Entry> kept;
  std::vector<std::string_view> values;
  KeptBut(id, kept, values);
  if (kept.size() == entries_.size()) return;
  Rebuild(std::move(kept), values);
}

void ValueMasker::Clear() {
  std::unique_lock lock(mu_);
  Rebuild({}, {});
}

size_t ValueMasker::Count() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

void ValueMasker::Rebuild(std::vector<Entry> entries, const std::vector<std::string_view>& values) {
  size_t total = 0;
  for (auto v : values) total += v.size();
  if (entries.empty()) {
    entries_.clear();
    arena_ = LockedArena();  // wiped and unmapped
    nodes_ = nullptr;
    root_ = nullptr;
    return;
  }
  // [values][nodes: at most one per byte, plus the root][root table]
  const size_t nodes_at = AlignUp(total, alignof(Node));
  const size_t node_count = total + 1;
  const size_t root_at = AlignUp(nodes_at + node_count * sizeof(Node), alignof(int32_t));
  LockedArena arena(root_at + 256 * sizeof(int32_t));
  auto* nodes = reinterpret_cast<Node*>(arena.data() + nodes_at);
  std::uninitialized_value_construct_n(nodes, node_count);
  auto* root = reinterpret_cast<int32_t*>(arena.data() + root_at);  // mapped zero-filled

  size_t at = 0;
  int32_t used = 1;
  for (size_t i = 0; i < entries.size(); i++) {
    std::copy(values[i].begin(), values[i].end(), arena.data() + at);
    entries[i].offset = at;
    entries[i].size = values[i].size();
    at += values[i].size();
    // The value's path in the trie.
    int32_t state = 0;
    for (char ch : values[i]) {
      const auto c = static_cast<uint8_t>(ch);
      int32_t next = -1;
      if (state == 0) {
        next = root[c] ? root[c] : -1;
      } else {
        for (int32_t k = nodes[state].first_child; k >= 0; k = nodes[k].next_sibling)
          if (nodes[k].byte == c) {
            next = k;
            break;
          }
      }
      if (next < 0) {
        next = used++;
        nodes[next].byte = c;
        if (state == 0) {
          root[c] = next;
        } else {
          nodes[next].next_sibling = nodes[state].first_child;
          nodes[state].first_child = next;
        }
      }
      state = next;
    }
    if (nodes[state].entry < 0) nodes[state].entry = static_cast<int32_t>(i);
  }

  // Fail and dictionary links, breadth first.
  std::vector<int32_t> queue;
  queue.reserve(static_cast<size_t>(used));
  for (int c = 0; c < 256; c++)
    if (root[c]) queue.push_back(root[c]);  // their fail is the root
  arena_ = std::move(arena);                // the old values are wiped here
  nodes_ = nodes;
  root_ = root;
  entries_ = std::move(entries);
  for (size_t q = 0; q < queue.size(); q++) {
    const int32_t u = queue[q];
    for (int32_t v = nodes_[u].first_child; v >= 0; v = nodes_[v].next_sibling) {
      nodes_[v].fail = Step(nodes_[u].fail, nodes_[v].byte);
      const Node& f = nodes_[nodes_[v].fail];
      nodes_[v].dict = f.entry >= 0 ? nodes_[v].fail : f.dict;
      queue.push_back(v);
    }
  }
}

// The automaton's move on one byte, following fail links.
int32_t ValueMasker::Step(int32_t state, uint8_t c) const {
  while (state != 0) {
    for (int32_t k = nodes_[state].first_child; k >= 0; k = nodes_[k].next_sibling)
      if (nodes_[k].byte == c) return k;
    state = nodes_[state].fail;
  }
  return root_[c];
}

std::string ValueMasker::Mask(std::string_view text) const {
  std::shared_lock lock(mu_);
  if (entries_.empty()) return std::string(text);

  // A run of overlapping occurrences, and the values in it.
  struct Span {
    size_t begin, end;
    std::vector<std::pair<size_t, size_t>> parts;  // (begin, entry)
  };
  std::vector<Span> spans;
  int32_t state = 0;
  for (size_t i = 0; i < text.size(); i++) {
    state = Step(state, static_cast<uint8_t>(text[i]));
    // The longest value ending here; shorter ones lie inside it.
    const int32_t hit = nodes_[state].entry >= 0 ? state : nodes_[state].dict;
    if (hit < 0) continue;
    const auto entry = static_cast<size_t>(nodes_[hit].entry);
    const size_t end = i + 1, begin = end - entries_[entry].size;
    Span s{begin, end, {{begin, entry}}};
    // A later occurrence may reach back over several earlier runs.
    while (!spans.empty() && spans.back().end > begin) {
      Span& prev = spans.back();
      s.begin = std::min(s.begin, prev.begin);
      s.parts.insert(s.parts.begin(), prev.parts.begin(), prev.parts.end());
      spans.pop_back();
    }
    spans.push_back(std::move(s));
  }
  if (spans.empty()) return std::string(text);

  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const Span& s : spans) {
    out.append(text, at, s.begin - at);
    // Named: each value of the run that is not inside another one of it.
    std::string names;
    std::vector<std::string_view> named;
    for (const auto& part : s.parts) {
      // Plain names: older compilers (clang 14) cannot capture a structured binding.
      const size_t b = part.first, e = part.second;
      const size_t end = b + entries_[e].size;
      bool inside = std::any_of(s.parts.begin(), s.parts.end(), [&](const auto& o) {
        const size_t oend = o.first + entries_[o.second].size;
        return o.first <= b && oend >= end && oend - o.first > end - b;
      });
      const std::string& name = entries_[e].name;
      if (inside || std::find(named.begin(), named.end(), name) != named.end()) continue;
      named.push_back(name);
      if (!names.empty()) names += ", ";
      names += name;
    }
    out += SecretMarker(names);
    at = s.end;
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

}  // namespace kelvra::vault
