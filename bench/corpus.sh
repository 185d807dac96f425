# Shared by the benchmark scripts over the generated Claude Code history:
# sourced with $here (bench folder) and $size (MiB) set, and $vocab (words of
# the text's vocabulary, 0 for the small one) if wanted; sets $corpus and
# $cat_rate (MiB/s of `cat` over the tree with the page cache warm).
vocab=${vocab:-0}
if [ "$vocab" = 0 ]; then default_corpus=/tmp/kelvra-claude-corpus-$size; else default_corpus=/tmp/kelvra-claude-corpus-$size-words-$vocab; fi
corpus=${KELVRA_BENCH_CORPUS:-$default_corpus}
if [ ! -d "$corpus" ]; then python3 "$here/gen_claude_corpus.py" "$corpus" "$size" "$vocab"; fi
find "$corpus" -name '*.jsonl' -print0 | xargs -0 cat > /dev/null  # warm the cache
start=$(date +%s.%N)
find "$corpus" -name '*.jsonl' -print0 | xargs -0 cat > /dev/null
end=$(date +%s.%N)
mib=$(du -sm --apparent-size "$corpus" | cut -f1)
cat_rate=$(echo "$mib / ($end - $start)" | bc -l)
