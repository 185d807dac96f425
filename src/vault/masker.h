// The stored values of the open vault, kept to hide them in every text that
// leaves the server. The values live only in locked memory, with the
// automaton that finds them; a value shorter than kMinMaskedChars is not
// kept (it would hide common words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_masker.h"
#include "vault/locked_memory.h"

namespace kelvra::vault {

// Characters (UTF-8 code points) a value needs to be masked.
inline constexpr size_t kMinMaskedChars = 8;

// What takes the place of a value: "[segredo NOME]" (names of several
// overlapping values joined by ", ").
std::string SecretMarker(std::string_view names);

class ValueMasker final : public TextMasker {
 public:
  struct Value {
    std::string_view id, name, value;
  };
  // Replaces every kept value at once (the vault opens).
  void Load(const std::vector<Value>& values);
  // Adds or replaces the value kept for the secret `id`; a short or empty
  // value removes it.
  void Set(std::string_view id, std::string_view name, std::string_view value);
  // Forgets the secret's value (its bytes are wiped).
  void Remove(std::string_view id);
  // Forgets every value (the vault closes).
  void Clear();
  // How many values are kept.
  size_t Count() const;

  // Every occurrence of a kept value replaced by its marker; occurrences
  // that overlap (or nest) become one marker.
  std::string Mask(std::string_view text) const override;

 private:
  struct Entry {
    std::string id, name;
    size_t offset = 0, size = 0;  // the value's bytes in the arena
  };
  // The automaton's states; laid out in the arena after the values.
  struct Node {
    int32_t first_child = -1, next_sibling = -1;
    int32_t fail = 0;
    int32_t entry = -1;  // the value that ends exactly here
    int32_t dict = -1;   // the nearest state on the fail chain where a value ends
    uint8_t byte = 0;
  };

  // Lays the given values out in a new arena and builds the automaton; the
  // old arena is wiped. Called with the lock held exclusively.
  void Rebuild(std::vector<Entry> entries, const std::vector<std::string_view>& values);
  std::string_view ValueOf(const Entry& e) const { return {arena_.data() + e.offset, e.size}; }
  // Every kept value but the secret `id`'s, with its entry. Lock held.
  void KeptBut(std::string_view id, std::vector<Entry>& kept, std::vector<std::string_view>& values) const;
  int32_t Step(int32_t state, uint8_t c) const;

  mutable std::shared_mutex mu_;
  std::vector<Entry> entries_;
  LockedArena arena_;
  Node* nodes_ = nullptr;
  int32_t* root_ = nullptr;  // the root's transition for each byte (0 = stay)
};

}  // namespace kelvra::vault
