#!/usr/bin/env node
// A model back end for the fake CLIs (their FAKE_ANSWER_CMD): reads the
// headless prompt on standard input and answers by the first rule whose texts
// all appear in it. The rules live in a JSON file the test may rewrite while
// the server runs, so one run can answer, fail or hang as the test needs:
//   [{ "name": "cluster", "when": ["Agrupe as PASTAS"], "answer": [...] },
//    { "name": "batch", "when": ["..."], "fail": "limite de uso" },
//    { "name": "slow", "when": ["..."], "hang": true }]
// "answer" is printed as it is when a string, as JSON otherwise. Every call
// appends {name, bytes, pid} as one line to <rules file>.log. Used as a module, it
// gives tests the environment and the calls made.
import { readFileSync, writeFileSync, appendFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';

const SELF = fileURLToPath(import.meta.url);

// The environment for startKelvra plus helpers to steer and observe the model.
export function scriptedModel(dir, rules = []) {
  const file = join(dir, 'model-rules.json');
  writeFileSync(file, JSON.stringify(rules));
  return {
    env: { FAKE_ANSWER_CMD: `node ${SELF}`, SCRIPTED_MODEL: file },
    set(next) {
      writeFileSync(file, JSON.stringify(next));
    },
    calls() {
      const log = `${file}.log`;
      if (!existsSync(log)) return [];
      return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
  };
}

function main() {
  const prompt = readFileSync(0, 'utf8');
  const file = process.env.SCRIPTED_MODEL;
  const rules = JSON.parse(readFileSync(file, 'utf8'));
  const rule = rules.find((r) => [r.when ?? []].flat().every((t) => prompt.includes(t)));
  appendFileSync(`${file}.log`, `${JSON.stringify({ name: rule?.name ?? null, bytes: Buffer.byteLength(prompt), pid: process.pid })}\n`);
  if (!rule) {
    process.stdout.write('sem regra para este prompt');
    process.exit(1);
  }
  if (rule.hang) {
    setInterval(() => {}, 1 << 30);
    return;
  }
  if (rule.fail !== undefined) {
    process.stdout.write(String(rule.fail));
    process.exit(1);
  }
  const a = rule.answer;
  process.stdout.write(typeof a === 'string' ? a : JSON.stringify(a));
}

if (process.argv[1] === SELF) main();
