import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, accessRefused, api } from '../api';
import { access, createAccessGate } from './access';

describe('access gate', () => {
  it('starts open, closes once and tells each listener once', () => {
    const g = createAccessGate();
    let told = 0;
    const off = g.onDenied(() => told++);
    expect(g.denied()).toBe(false);
    g.deny();
    g.deny();
    expect([g.denied(), told]).toEqual([true, 1]);
    off();
  });
});

// The API client against a stubbed fetch; the app's one gate is shared, so
// the answers that must leave it open come first.
describe('API answers and the gate', () => {
  const answer = (status: number, body: unknown) =>
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(body), { status })));
  afterEach(() => vi.unstubAllGlobals());

  it('leaves it open on other errors, and a server that is away is no refusal', async () => {
    for (const [status, body] of [
      [404, { error: 'projeto não encontrado' }],
      [403, { error: 'origem não permitida' }],
      [500, { error: 'falhou' }],
    ] as const) {
      answer(status, body);
      await expect(api.get('/api/projects/x')).rejects.toEqual(new ApiError(body.error, status));
      expect(await accessRefused()).toBe(false);
    }
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    expect(await accessRefused()).toBe(false);
    answer(200, []);
    expect(await accessRefused()).toBe(false);
    expect(access.denied()).toBe(false);
  });

  it('closes it on a 401, keeping the server message', async () => {
    answer(401, { error: 'não autorizado' });
    await expect(api.get('/api/sessions')).rejects.toMatchObject({ message: 'não autorizado', status: 401 });
    expect(access.denied()).toBe(true);
    expect(await accessRefused()).toBe(true);
  });
});
