import { describe, expect, it } from 'vitest';
import {
  messageToSend,
  parseSources,
  parseSuggestionIds,
  scopeSummary,
  sortThreads,
  sourceDetail,
  thinkingText,
  threadTitle,
  type ChatThread,
} from './chat';

describe('reading what a message keeps as JSON text', () => {
  it('reads the sources, dropping entries without a session and defaulting the rest', () => {
    const text = JSON.stringify([
      { session_id: 's1', project_id: 'p1', adapter: 'codex', title: 'Corrigir testes', score: 7 },
      { session_id: 's2' },
      { project_id: 'p1', title: 'sem sessão' },
      { session_id: '', title: 'vazia' },
      'texto solto',
      null,
      { session_id: 's3', adapter: 5, title: ['x'], score: 'alta' },
    ]);
    expect(parseSources(text)).toEqual([
      { session_id: 's1', project_id: 'p1', adapter: 'codex', title: 'Corrigir testes', score: 7 },
      { session_id: 's2', project_id: '', adapter: '', title: '', score: 0 },
      { session_id: 's3', project_id: '', adapter: '', title: '', score: 0 },
    ]);
  });

  it.each([
    ['empty text', ''],
    ['null', null],
    ['broken JSON', '[{"session_id":'],
    ['an object instead of a list', '{"session_id":"s1"}'],
    ['the JSON null', 'null'],
  ])('has no sources and no suggestions for %s', (_name, text) => {
    expect(parseSources(text)).toEqual([]);
    expect(parseSuggestionIds(text)).toEqual([]);
  });

  it('keeps only the non-empty string ids of the suggestions, in order', () => {
    expect(parseSuggestionIds('["b", 3, "", null, "a", {"id":"c"}]')).toEqual(['b', 'a']);
  });
});

describe('the scope in one line', () => {
  const names = { p1: 'Loja' };
  it.each([
    ['everything', { project_id: '', window_days: 0, clis: [] }, 'Todos os projetos · todas as CLIs · todo o histórico'],
    ['a project and two CLIs', { project_id: 'p1', window_days: 30, clis: ['claude-code', 'codex'] }, 'Projeto Loja · Claude Code, Codex · últimos 30 dias'],
    ['one day of an unknown CLI', { project_id: '', window_days: 1, clis: ['nova-cli'] }, 'Todos os projetos · nova-cli · último dia'],
    ['a project whose name is unknown', { project_id: 'p9', window_days: 0, clis: [] }, 'Projeto desconhecido · todas as CLIs · todo o histórico'],
    ['a scope with members missing', {}, 'Todos os projetos · todas as CLIs · todo o histórico'],
    ['no scope at all', undefined, 'Todos os projetos · todas as CLIs · todo o histórico'],
  ])('%s', (_name, scope, want) => {
    expect(scopeSummary(scope, names)).toBe(want);
  });
});

describe('threads', () => {
  const thread = (id: string, updated: number, created = 0): ChatThread => ({
    id,
    scope: '{}',
    provider: '',
    model: '',
    title: id,
    created_at: created,
    updated_at: updated,
    scope_object: { project_id: '', window_days: 0, clis: [] },
    running_since: null,
  });

  it('puts the most recently updated first, the newer first among equals, without touching the input', () => {
    const input = [thread('velha', 10, 1), thread('nova', 30, 2), thread('empate-antiga', 20, 3), thread('empate-nova', 20, 4)];
    const before = input.map((t) => t.id);
    expect(sortThreads(input).map((t) => t.id)).toEqual(['nova', 'empate-nova', 'empate-antiga', 'velha']);
    expect(input.map((t) => t.id)).toEqual(before);
  });

  it.each([
    ['Como rodar a suíte?', 'Como rodar a suíte?'],
    ['  Deploy  ', 'Deploy'],
    ['', 'Conversa sem título'],
    ['   ', 'Conversa sem título'],
  ])('titles %j as %j', (title, want) => {
    expect(threadTitle({ title })).toBe(want);
  });
});

describe('texts of the page', () => {
  it.each([
    [0, 'pensando… 0:00'],
    [7_400, 'pensando… 0:07'],
    [125_000, 'pensando… 2:05'],
    [-500, 'pensando… 0:00'],
  ])('waiting %i ms reads %j', (ms, want) => {
    expect(thinkingText(ms)).toBe(want);
  });

  it.each([
    [{ adapter: 'claude-code', score: 12 }, 'Claude Code · relevância 12'],
    [{ adapter: '', score: 0 }, 'CLI desconhecida · relevância 0'],
  ])('describes a source %j', (s, want) => {
    expect(sourceDetail(s)).toBe(want);
  });

  it.each([
    ['  olá  ', 'olá'],
    ['linha 1\nlinha 2\n', 'linha 1\nlinha 2'],
    ['', undefined],
    [' \n\t ', undefined],
  ])('sends %j as %j', (text, want) => {
    expect(messageToSend(text)).toBe(want);
  });
});
