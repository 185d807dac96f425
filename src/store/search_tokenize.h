// The tokenizer of every full-text index, as an FTS5 option written into the
// schemas: diacritics and case folded, so "memoria" finds "Memória". A macro,
// so the schemas can stay string literals.
#pragma once

#define KELVRA_TOKENIZE "tokenize='unicode61 remove_diacritics 2'"
