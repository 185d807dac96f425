import { describe, expect, it } from 'vitest';
import {
  appendAuditPage,
  approvalSessionText,
  approvalsReducer,
  auditReadSize,
  countdownText,
  lastUsedText,
  NO_APPROVALS,
  readApproval,
  secretsHref,
  vaultText,
  type ApprovalItem,
  type ApprovalsState,
  type AuditRow,
} from './secrets';

const item = (id: string, created: number, expires = created + 120_000): ApprovalItem => ({
  request_id: id,
  name: `SEGREDO_${id}`,
  session: '',
  project: '',
  adapter: '',
  project_name: '',
  session_title: '',
  created_at: created,
  expires_at: expires,
});

const ids = (s: ApprovalsState) => s.items.map((i) => i.request_id);

describe('vault state', () => {
  it.each([
    [{ available: true, source: 'password', reason: '' }, 'ok', 'Cofre desbloqueado', 'Senha mestra (KELVRA_MASTER_PASSWORD)'],
    [{ available: true, source: 'secret-service', reason: '' }, 'ok', 'Cofre desbloqueado', 'Secret Service do sistema'],
    [{ available: true, source: 'keychain', reason: '' }, 'ok', 'Cofre desbloqueado', 'Chaveiro do macOS'],
    [{ available: false, source: '', reason: 'sem chaveiro utilizável' }, 'warn', 'Cofre indisponível', 'sem chaveiro utilizável'],
    [{ available: false, source: '', reason: '  ' }, 'warn', 'Cofre indisponível', 'Nenhuma chave mestra disponível.'],
  ] as const)('%o reads as %s', (v, tone, title, detail) => {
    const t = vaultText(v);
    expect(t.tone).toBe(tone);
    expect(t.title).toBe(title);
    expect(t.detail).toContain(detail);
  });
});

describe('texts', () => {
  it('tells a secret never used, and a recent use', () => {
    expect(lastUsedText(null)).toBe('nunca');
    expect(lastUsedText(0)).toBe('nunca');
    expect(lastUsedText(1_000_000 - 5 * 60_000, 1_000_000)).toBe('há 5 min');
  });

  it.each([
    [105_000, 'expira em 1:45'],
    [104_200, 'expira em 1:45'],
    [400, 'expira em 0:01'],
    [0, 'expira em 0:00'],
    [-3000, 'expira em 0:00'],
  ])('counts %i ms down as "%s"', (ms, text) => {
    expect(countdownText(ms)).toBe(text);
  });

  it('names the session of a request by title, short id, or its absence', () => {
    expect(approvalSessionText({ session: '', session_title: '' })).toBe('sem sessão');
    expect(approvalSessionText({ session: '0123456789abcdef', session_title: '' })).toBe('01234567');
    expect(approvalSessionText({ session: '0123456789abcdef', session_title: 'Deploy da loja' })).toBe('Deploy da loja');
  });

  it('keeps the scope in the address', () => {
    expect(secretsHref('')).toBe('/segredos');
    expect(secretsHref('a b/c')).toBe('/segredos?projeto=a%20b%2Fc');
  });
});

describe('readApproval', () => {
  it('takes every member of a request and fills the missing ones', () => {
    expect(readApproval({ ...item('r1', 10), adapter: 'codex', extra: 1 })).toEqual({ ...item('r1', 10), adapter: 'codex' });
    expect(readApproval({ request_id: 'r2', name: 'TOKEN', created_at: 'ontem' })).toEqual({
      ...item('r2', 0, 0),
      name: 'TOKEN',
    });
  });

  it.each([[null], ['r1'], [{}], [{ request_id: 7 }], [{ request_id: '' }]])('refuses %o', (raw) => {
    expect(readApproval(raw)).toBeUndefined();
  });
});

describe('pending approvals', () => {
  it('stacks requests oldest first and ignores one it already shows', () => {
    let s = approvalsReducer(NO_APPROVALS, { type: 'add', item: item('b', 200), now: 1 });
    s = approvalsReducer(s, { type: 'add', item: item('a', 100), now: 2 });
    s = approvalsReducer(s, { type: 'add', item: item('c', 300), now: 3 });
    expect(ids(s)).toEqual(['a', 'b', 'c']);
    expect(approvalsReducer(s, { type: 'add', item: { ...item('a', 100), name: 'outro' }, now: 4 })).toBe(s);
  });

  it('drops an answered request and never takes it back', () => {
    let s = approvalsReducer(NO_APPROVALS, { type: 'add', item: item('a', 100), now: 1 });
    s = approvalsReducer(s, { type: 'remove', request_id: 'a' });
    expect(ids(s)).toEqual([]);
    // A late event, or a list read before the answer.
    expect(ids(approvalsReducer(s, { type: 'add', item: item('a', 100), now: 2 }))).toEqual([]);
    expect(ids(approvalsReducer(s, { type: 'load', items: [item('a', 100), item('b', 150)], asked_at: 0, now: 3 }))).toEqual(['b']);
  });

  it('takes the server list as the truth, but keeps requests that arrived after it was asked for', () => {
    let s = approvalsReducer(NO_APPROVALS, { type: 'add', item: item('old', 100), now: 10 });
    s = approvalsReducer(s, { type: 'add', item: item('new', 500), now: 30 });
    // Asked at 20: "old" is gone on the server (answered while the stream was
    // down); "new" came by event after the question and is not in the answer yet.
    s = approvalsReducer(s, { type: 'load', items: [item('other', 50)], asked_at: 20, now: 40 });
    expect(ids(s)).toEqual(['other', 'new']);
    // A request the list repeats keeps the moment this tab first saw it.
    s = approvalsReducer(s, { type: 'load', items: [item('new', 500)], asked_at: 50, now: 60 });
    expect(s.items).toEqual([{ ...item('new', 500), seen_at: 30 }]);
  });

  it('drops requests whose time is up, also from a list', () => {
    let s = approvalsReducer(NO_APPROVALS, { type: 'add', item: item('a', 0, 1000), now: 0 });
    s = approvalsReducer(s, { type: 'add', item: item('b', 10, 5000), now: 0 });
    expect(approvalsReducer(s, { type: 'expire', now: 999 })).toBe(s);
    s = approvalsReducer(s, { type: 'expire', now: 1000 });
    expect(ids(s)).toEqual(['b']);
    expect(ids(approvalsReducer(s, { type: 'add', item: item('a', 0, 1000), now: 1001 }))).toEqual(['b']);
    expect(ids(approvalsReducer(NO_APPROVALS, { type: 'load', items: [item('x', 0, 100), item('y', 0, 900)], asked_at: 0, now: 500 }))).toEqual(['y']);
  });

  it('remembers a bounded number of ended requests', () => {
    let s = NO_APPROVALS;
    for (let i = 0; i < 250; i++) s = approvalsReducer(s, { type: 'remove', request_id: `r${i}` });
    expect(s.gone.length).toBe(200);
    expect(s.gone.at(-1)).toBe('r249');
  });
});

describe('audit pages', () => {
  const row = (id: number): AuditRow => ({
    id,
    secret_id: 's',
    secret_name: 'TOKEN',
    session_id: null,
    project_id: null,
    action: 'requested',
    detail: '',
    created_at: id,
  });
  const rows = (from: number, n: number) => Array.from({ length: n }, (_, i) => row(from - i));

  it('offers more while a page comes back full', () => {
    const first = appendAuditPage({ rows: [], more: false }, rows(100, 50));
    expect(first.rows.length).toBe(50);
    expect(first.more).toBe(true);
    const last = appendAuditPage(first, rows(50, 20));
    expect(last.rows.map((r) => r.id)).toEqual(rows(100, 70).map((r) => r.id));
    expect(last.more).toBe(false);
  });

  it('skips rows already shown when newer ones pushed them onto the next page', () => {
    const first = appendAuditPage({ rows: [], more: false }, rows(100, 3), 3);
    // Two new rows arrived: the next page starts with the two last ones shown.
    const next = appendAuditPage(first, rows(99, 3), 3);
    expect(next.rows.map((r) => r.id)).toEqual([100, 99, 98, 97]);
  });

  it('reads again as many rows as are shown, at least one page', () => {
    expect(auditReadSize(0)).toBe(50);
    expect(auditReadSize(120)).toBe(120);
  });
});
