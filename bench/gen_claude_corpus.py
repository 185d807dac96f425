#!/usr/bin/env python3
"""Writes a Claude Code projects tree for the adapter benchmark.

Usage: gen_claude_corpus.py ROOT [SIZE_MB] [VOCAB]   (default 1024, 0)

VOCAB 0 writes text from a handful of words (the import benchmarks' corpus);
a larger number draws words from a vocabulary of that many with the skewed
frequencies of real text (a few very common words, a long tail of rare
ones), which the search benchmark needs.

Many sessions over a few project folders, one large session, lines from about
200 bytes to 200 KB, content blocks of text, thinking, tool_use and
tool_result, and assistant turns split over several lines (one block per
line, the same message id), as the program writes them.
"""
import json
import os
import random
import sys
import uuid

root = sys.argv[1]
target = int(sys.argv[2] if len(sys.argv) > 2 else 1024) * 1024 * 1024
rng = random.Random(7)
vocab = int(sys.argv[3]) if len(sys.argv) > 3 else 0
words = ("the of parser line buffer session adapter read file json value error test build run "
         "cache token model tool answer question refactor function return index memory ação "
         "não código sessão é ✓ 🙂").split()
if vocab == 0:
    pool = " ".join(rng.choice(words) for _ in range(400000))
else:
    # Made-up words of two to four syllables after the common ones, drawn
    # with Zipf weights (rank r weighs 1/r).
    syllables = "ba be bi bo bu ca ce ci co cu da de di do du fa fe fi fo ga ge go la le li lo lu ma me mi mo " \
                "mu na ne ni no nu pa pe pi po pu ra re ri ro ru sa se si so su ta te ti to tu va ve vi vo ção são".split()
    vocabulary = list(words)
    seen = set(vocabulary)
    while len(vocabulary) < vocab:
        w = "".join(rng.choice(syllables) for _ in range(rng.randint(2, 4)))
        if w not in seen:
            seen.add(w)
            vocabulary.append(w)
    weights = [1.0 / (r + 1) for r in range(len(vocabulary))]
    pool = " ".join(rng.choices(vocabulary, weights=weights, k=3000000))


def text(n):
    start = rng.randrange(0, len(pool) - n - 1)
    return pool[start:start + n]


def size():
    r = rng.random()
    if r < 0.70:
        return rng.randint(100, 1500)
    if r < 0.95:
        return rng.randint(1500, 20000)
    return rng.randint(20000, 200000)


def session_lines(sid, cwd, budget):
    written = 0
    t = 1797301241
    first = True
    while written < budget:
        t += 7
        ts = "2026-12-15T%02d:%02d:%02d.%03dZ" % ((t // 3600) % 24, (t // 60) % 60, t % 60, t % 1000)
        base = {"parentUuid": str(uuid.uuid4()), "isSidechain": False, "cwd": cwd, "sessionId": sid,
                "version": "2.1.347", "gitBranch": "main", "timestamp": ts}
        content = "please " + text(size()) if first else text(size())
        first = False
        user = dict(base, type="user", message={"role": "user", "content": content}, uuid=str(uuid.uuid4()))
        yield json.dumps(user, ensure_ascii=False)
        mid = "msg_" + uuid.uuid4().hex[:20]
        usage = {"input_tokens": rng.randint(1, 9000), "cache_creation_input_tokens": rng.randint(0, 900),
                 "cache_read_input_tokens": rng.randint(0, 90000), "output_tokens": rng.randint(1, 4000)}
        blocks = [{"type": "thinking", "thinking": text(size()), "signature": "sig"},
                  {"type": "text", "text": text(size())}]
        if rng.random() < 0.6:
            blocks.append({"type": "tool_use", "id": "toolu_" + uuid.uuid4().hex[:12], "name": "Bash",
                           "input": {"command": text(rng.randint(20, 300))}})
        for b in blocks:
            line = dict(base, type="assistant", uuid=str(uuid.uuid4()),
                        message={"id": mid, "type": "message", "role": "assistant", "model": "claude-opus-4-8",
                                 "content": [b], "usage": usage})
            yield json.dumps(line, ensure_ascii=False)
        if blocks[-1]["type"] == "tool_use":
            res = dict(base, type="user", uuid=str(uuid.uuid4()),
                       message={"role": "user", "content": [{"type": "tool_result", "tool_use_id": blocks[-1]["id"],
                                                             "content": text(size())}]})
            yield json.dumps(res, ensure_ascii=False)
        if rng.random() < 0.05:
            yield json.dumps({"type": "file-history-snapshot", "messageId": mid, "snapshot": {"files": {}}})


total = 0
n = 0
big_done = False
while total < target:
    project = "-home-dev-project-%02d" % (n % 20)
    folder = os.path.join(root, project)
    os.makedirs(folder, exist_ok=True)
    sid = str(uuid.uuid4())
    budget = min(target - total, 150 << 20) if not big_done else rng.randint(200 << 10, 5 << 20)
    big_done = True
    with open(os.path.join(folder, sid + ".jsonl"), "w", encoding="utf-8") as f:
        for line in session_lines(sid, "/home/dev/project-%02d" % (n % 20), budget):
            data = line + "\n"
            f.write(data)
            total += len(data.encode("utf-8"))
            budget -= len(data.encode("utf-8"))
            if budget <= 0:
                break
    n += 1
print("%d sessions, %.0f MiB in %s" % (n, total / 1048576, root))
