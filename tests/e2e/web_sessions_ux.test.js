// The sessions pages as the user lives with them: a CLI that fails at start,
// a server restart under an open terminal, the terminal's own font, titles
// and the filters in the address, the handoff dialog, the phone key bar and
// leaving the terminal by keyboard, and deleting ended sessions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, FAKES, startKelvra, tempDir } from './helpers.js';
import { launchBrowser } from './browser.js';
import { forgetLaunch, launchedArgs, waitFor } from './fake_cli.js';
import { openPage, shot, SHOTS, waitForLive } from './web_helpers.js';

// A codex stand-in whose interactive run prints the bytes of each line it
// reads in hex, so the keys of the phone bar can be checked byte for byte;
// everything else goes to the shared fake.
const HEX_CODEX = `#!/usr/bin/env bash
case "$1" in --version|debug|exec) exec "${FAKES}/codex" "$@" ;; esac
echo "codex ready"
while IFS= read -r line; do printf 'codex hex: %s\\n' "$(printf '%s' "$line" | od -An -tx1 | tr -d ' \\n')"; done
`;

const SUMMARY = '## Estado atual\n\nLogin pronto.\n\n## Próxima ação\n\n- testes de integração';
const PHONE = { width: 390, height: 844 };

let k, browser, record, bin, summaryGate;
before(async () => {
  bin = tempDir('kelvra-bin-');
  writeFileSync(join(bin, 'codex'), HEX_CODEX);
  chmodSync(join(bin, 'codex'), 0o755);
  record = tempDir('kelvra-record-');
  summaryGate = join(record, 'summary.gate');
  // A summary is written only once the test opens the gate, so the steps
  // shown while it is being written hold however slow the machine is.
  const answer = `cat >/dev/null; while [ ! -e '${summaryGate}' ]; do sleep 0.05; done; printf '%s' "$FAKE_ANSWER"`;
  k = await startKelvra({
    env: { PATH: `${bin}:${FAKES}:${process.env.PATH}`, FAKE_ANSWER: SUMMARY, FAKE_ANSWER_CMD: answer, FAKE_RECORD: record },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

const launch = async (server, adapter = 'claude-code', extra = {}) =>
  (await call(server.url, 'POST', '/api/sessions', { body: { adapter, skill: '', dirs: [], ...extra } })).json;

async function sessionOf(server, id) {
  return (await call(server.url, 'GET', `/api/sessions/${id}`)).json;
}

async function waitUntilEnded(server, id) {
  for (let i = 0; i < 200; i++) {
    const s = await sessionOf(server, id);
    if (s.status !== 'active') return s;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`session ${id} did not end`);
}

// Waits until the text of the terminal inside `scope` matches `re`.
async function waitForScreen(page, re, scope = '[data-testid="terminal"]') {
  await page.waitForFunction(
    ([sel, src, flags]) => new RegExp(src, flags).test(document.querySelector(`${sel} .xterm-rows`)?.innerText ?? ''),
    [scope, re.source, re.flags],
  );
}

// Counts the terminal WebSockets the page constructs from its next navigation on.
async function countTermSockets(page) {
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.__termSockets = 0;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        if (String(args[0]).endsWith('/term')) window.__termSockets++;
      }
    };
  });
}
const termSockets = (page) => page.evaluate(() => window.__termSockets);

test('failed start: "falhou", the exit code and the last output, also after a reload and in the list', async () => {
  const ks = await startKelvra({
    env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_START_FAIL: 'Error: not logged in' },
  });
  try {
    const s = await launch(ks);
    const ended = await waitUntilEnded(ks, s.id);
    assert.equal(ended.failed, true);
    assert.equal(ended.exit_code, 1);

    const page = await openPage(browser, `${ks.url}/sessoes/${s.id}`);
    for (const round of ['first', 'reload']) {
      await page.locator('.term-bar').getByText('Falhou').waitFor();
      const banner = page.getByRole('alert').filter({ hasText: 'A sessão falhou' });
      await banner.getByText('código de saída 1').waitFor();
      await waitForScreen(page, /Error: not logged in/, '[data-testid="terminal-output"]');
      // The kept output is only shown: nothing can be typed into it, and no terminal connection opens.
      assert.equal(await page.getByTestId('terminal').count(), 0, round);
      assert.equal(await page.getByRole('button', { name: 'Encerrar' }).count(), 0, round);
      if (round === 'first') {
        await shot(page, 'sessions-ux-failed-session');
        await page.reload();
      }
    }
    const phone = await openPage(browser, `${ks.url}/sessoes/${s.id}`, { viewport: PHONE });
    await waitForScreen(phone, /Error: not logged in/, '[data-testid="terminal-output"]');
    await shot(phone, 'sessions-ux-failed-session-phone');
    await phone.close();

    await page.goto(`${ks.url}/sessoes`);
    const row = page.locator(`tr[data-session="${s.id}"]`);
    await row.getByText('Falhou').waitFor();
    await page.getByLabel('Status').selectOption('failed');
    assert.equal(new URL(page.url()).searchParams.get('status'), 'failed');
    await row.waitFor();
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await ks.stop();
  }
});

test('server restart: the open terminal stops retrying and says the session ended with the server', async () => {
  const root = tempDir('kelvra-root-');
  const env = { PATH: `${FAKES}:${process.env.PATH}` };
  let ks = await startKelvra({ root, env });
  const addr = `127.0.0.1:${ks.port}`;
  try {
    const s = await launch(ks);
    const page = await openPage(browser, `${ks.url}/`);
    await countTermSockets(page);
    await page.goto(`${ks.url}/sessoes/${s.id}`);
    await waitForScreen(page, /claude ready/);
    assert.equal(await termSockets(page), 1);

    await ks.stop({ keep: true });
    ks = await startKelvra({ root, env, addr });
    assert.equal((await sessionOf(ks, s.id)).end_note, 'servidor reiniciado');

    // The page learns it from the server once it is back, and gives up the terminal.
    await page.getByText('Sessão encerrada: o terminal não recebe mais entrada.').waitFor();
    await page.locator('.end-banner').getByText('Sessão encerrada').waitFor();
    await page.locator('.end-banner').getByText(/motivo: servidor reiniciado/).waitFor();
    const attempts = await termSockets(page);
    await page.waitForTimeout(2500);
    assert.equal(await termSockets(page), attempts, 'no attempt after the end is known');
    assert.ok(attempts <= 8, `a few attempts while the server was away, not ${attempts}`);
    await shot(page, 'sessions-ux-server-restarted');

    // Opened afresh, the page knows at once.
    const fresh = await openPage(browser, `${ks.url}/`);
    await countTermSockets(fresh);
    await fresh.goto(`${ks.url}/sessoes/${s.id}`);
    const banner = fresh.locator('.end-banner');
    await banner.getByText('Sessão encerrada').waitFor();
    await banner.getByText(/motivo: servidor reiniciado/).waitFor();
    await fresh.waitForTimeout(2000);
    assert.ok((await termSockets(fresh)) <= 1, 'an ended session opens no terminal connection');
    assert.deepEqual([...page.errors, ...fresh.errors], []);
    await page.close();
    await fresh.close();
  } finally {
    await ks.stop();
  }
});

test('terminal font: shipped with the terminal only, loaded before it draws, underscores visible', async () => {
  // The overview loads neither xterm nor the font.
  const o = await openPage(browser, `${k.url}/`);
  const overviewRequests = [];
  o.on('request', (r) => overviewRequests.push(r.url()));
  await o.reload();
  await o.getByRole('heading', { level: 1, name: 'Visão geral' }).waitFor();
  await o.waitForLoadState('networkidle');
  assert.ok(overviewRequests.some((u) => u.includes('/assets/index-')), 'the requests were seen');
  assert.deepEqual(
    overviewRequests.filter((u) => /xterm|jetbrains/i.test(u)),
    [],
    'the first load has no terminal code or font',
  );
  await o.close();

  const s = await launch(k);
  const page = await openPage(browser, `${k.url}/`);
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(`${k.url}/sessoes/${s.id}`);
  await waitForScreen(page, /claude ready/);
  assert.ok(requests.some((u) => /jetbrains-mono-latin-400-normal.*\.woff2$/.test(u)), 'the font comes with the terminal');
  await page.getByTestId('terminal').click();
  await page.keyboard.type('snake_case_name');
  await page.keyboard.press('Enter');
  await waitForScreen(page, /claude got: snake_case_name/);

  const probe = await page.evaluate(() => {
    const rows = [...document.querySelectorAll('[data-testid="terminal"] .xterm-rows > div')];
    const row = rows.find((r) => r.textContent.includes('got: snake_case_name'));
    // The box of each underscore, from the text nodes of the row.
    const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
    const nodes = [];
    let text = '';
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      nodes.push({ n, at: text.length });
      text += n.data;
    }
    const start = text.indexOf('snake_case_name');
    const boxOf = (i) => {
      const { n, at } = nodes.findLast((x) => x.at <= i);
      const range = document.createRange();
      range.setStart(n, i - at);
      range.setEnd(n, i - at + 1);
      const r = range.getBoundingClientRect();
      return { x: r.left, width: r.width };
    };
    const rr = row.getBoundingClientRect();
    return {
      row: { y: rr.top, height: rr.height },
      underscores: [start + 5, start + 10].map(boxOf),
      letter: boxOf(start + 1),
      family: getComputedStyle(row).fontFamily,
      loaded: [...document.fonts].some((f) => f.family.replace(/["']/g, '') === 'JetBrains Mono' && f.status === 'loaded'),
      check: document.fonts.check('14px "JetBrains Mono"'),
    };
  });
  assert.match(probe.family, /^["']?JetBrains Mono/);
  assert.equal(probe.loaded, true, 'the shipped font is loaded');
  assert.equal(probe.check, true);
  assert.ok(probe.row.height >= 17, `rows leave room below the text (${probe.row.height}px)`);

  // The pixel rows of one cell (top to bottom) that hold foreground-bright pixels, from a screenshot.
  const brightRows = async (box) => {
    const png = await page.screenshot({ clip: { x: box.x, y: probe.row.y, width: box.width, height: probe.row.height } });
    return page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      const rows = [];
      for (let y = 0; y < c.height; y++)
        for (let x = 0; x < c.width; x++) {
          const i = (y * c.width + x) * 4;
          if ((d[i] + d[i + 1] + d[i + 2]) / 3 > 120) {
            rows.push(y);
            break;
          }
        }
      return rows;
    }, png.toString('base64'));
  };
  // Each underscore is drawn, as a line below where the letter "n" stands on its baseline.
  const letter = await brightRows(probe.letter);
  assert.ok(letter.length > 0, 'the letter is drawn');
  for (const u of probe.underscores) {
    const rows = await brightRows(u);
    assert.ok(rows.length > 0, `the underscore at x=${u.x} is drawn`);
    assert.ok(Math.min(...rows) > Math.max(...letter), `the underscore lies under the letters: ${rows} vs ${letter}`);
  }
  await page.locator('[data-testid="terminal"]').screenshot({ path: join(SHOTS, 'sessions-ux-terminal-font.png') });
  assert.deepEqual(page.errors, []);
  await call(k.url, 'POST', `/api/sessions/${s.id}/kill`);
  await page.close();
});

test('titles: the first typed line names the session, rename in place, filter in the address', async () => {
  const s = await launch(k);
  const list = await openPage(browser, `${k.url}/sessoes`);
  await waitForLive(list);
  const row = list.locator(`tr[data-session="${s.id}"]`);
  await row.getByRole('link', { name: `Claude Code · ${s.id.slice(0, 8)}` }).waitFor();

  const page = await openPage(browser, `${k.url}/sessoes/${s.id}`);
  await waitForScreen(page, /claude ready/);
  await page.getByTestId('terminal').click();
  await page.keyboard.type('corrigir bug do login');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { level: 1, name: 'corrigir bug do login' }).waitFor();
  // The list follows the new title live.
  await row.getByRole('link', { name: 'corrigir bug do login' }).waitFor();

  // Esc leaves the title as it was; Enter saves; an over-long title is refused in place.
  const rename = page.getByRole('button', { name: 'Renomear' });
  const field = page.getByLabel('Título da sessão');
  await rename.click();
  assert.equal(await field.inputValue(), 'corrigir bug do login');
  await field.fill('descartado');
  await field.press('Escape');
  await rename.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Renomear', 'focus back on the button');
  assert.equal((await sessionOf(k, s.id)).title, 'corrigir bug do login');

  await rename.click();
  await field.fill('x'.repeat(201));
  await field.press('Enter');
  const refusal = page.locator('.title-edit').getByRole('alert');
  await refusal.waitFor();
  assert.ok((await refusal.innerText()).trim().length > 0);
  await shot(page, 'sessions-ux-rename-refused');
  await field.fill('Login com OAuth');
  await field.press('Enter');
  await page.getByRole('heading', { level: 1, name: 'Login com OAuth' }).waitFor();
  assert.equal((await sessionOf(k, s.id)).title, 'Login com OAuth');
  await row.getByRole('link', { name: 'Login com OAuth' }).waitFor();
  await shot(page, 'sessions-ux-titled-session');

  // The filter lives in the address: a link with ?q= shows only the match.
  const other = await launch(k, 'claude-code', { title: 'Refatorar pagamentos' });
  await list.goto(`${k.url}/sessoes?q=oauth`);
  const rows = list.locator('table.sessions-table tbody tr');
  await row.waitFor();
  assert.equal(await rows.count(), 1);
  const filter = list.locator('[data-filter-input]');
  assert.equal(await filter.inputValue(), 'oauth');
  assert.equal(await filter.getAttribute('placeholder'), 'Filtrar sessões');

  // Typing changes the address; a reload keeps it; Back goes to the previous filter.
  await filter.fill('pagamentos');
  await list.locator(`tr[data-session="${other.id}"]`).waitFor();
  assert.equal(new URL(list.url()).searchParams.get('q'), 'pagamentos');
  await list.getByLabel('Status').selectOption('active');
  assert.equal(new URL(list.url()).search, '?q=pagamentos&status=active');
  await list.reload();
  await list.locator(`tr[data-session="${other.id}"]`).waitFor();
  assert.equal(await rows.count(), 1);
  assert.equal(await list.locator('[data-filter-input]').inputValue(), 'pagamentos');
  assert.equal(await list.getByLabel('Status').inputValue(), 'active');
  await list.goBack();
  assert.equal(new URL(list.url()).search, '?q=pagamentos');
  assert.equal(await list.getByLabel('Status').inputValue(), '');
  await list.goBack();
  assert.equal(new URL(list.url()).search, '?q=oauth');
  await row.waitFor();
  assert.equal(await list.locator('[data-filter-input]').inputValue(), 'oauth');
  assert.equal(await rows.count(), 1);
  // A text that matches nothing says so and offers to clear the filters.
  await list.goto(`${k.url}/sessoes?q=${encodeURIComponent('não existe nada assim')}`);
  await list.getByText('Nenhuma sessão com esses filtros').waitFor();
  await list.getByRole('button', { name: 'Limpar filtros' }).click();
  await row.waitFor();
  assert.equal(new URL(list.url()).search, '');
  await list.setViewportSize(PHONE);
  await list.goto(`${k.url}/sessoes?q=oauth`);
  await row.waitFor();
  await shot(list, 'sessions-ux-sessions-filtered-phone');
  assert.deepEqual([...page.errors, ...list.errors], []);
  for (const id of [s.id, other.id]) await call(k.url, 'POST', `/api/sessions/${id}/kill`);
  await page.close();
  await list.close();
});

test('handoff: the dialog explains, writes the summary with progress, and starts from the edited text', async () => {
  const old = await launch(k);
  const page = await openPage(browser, `${k.url}/sessoes/${old.id}`);
  await waitForScreen(page, /claude ready/);
  await page.getByRole('button', { name: 'Handoff' }).click();
  const dialog = page.getByRole('dialog', { name: 'Handoff para uma nova sessão' });
  await dialog.getByText('Claude Code', { exact: true }).first().waitFor();
  await dialog.getByText(/esta sessão\s+é arquivada/).waitFor();

  // Without the server, the error says so; the dialog stays for another try.
  await page.route('**/handoff/summary', (r) => r.abort());
  await dialog.getByRole('button', { name: 'Gerar resumo' }).click();
  await dialog.getByRole('alert').getByText('Sem conexão com o servidor Kelvra.').waitFor();
  await page.unroute('**/handoff/summary');

  // Cancelled while it runs: back to the start, nothing changed.
  await dialog.getByRole('button', { name: 'Gerar resumo' }).click();
  await dialog.getByText('Gerando o resumo de handoff…').waitFor();
  await dialog.getByRole('button', { name: 'Cancelar resumo' }).click();
  await dialog.getByRole('button', { name: 'Gerar resumo' }).waitFor();
  assert.equal(await dialog.getByRole('alert').count(), 0);

  await dialog.getByRole('button', { name: 'Gerar resumo' }).click();
  await dialog.getByText('Gerando o resumo de handoff…').waitFor();
  await dialog.locator('.handoff-elapsed time', { hasText: /^0:0\d$/ }).waitFor();
  await shot(page, 'sessions-ux-handoff-writing');
  writeFileSync(summaryGate, '');
  const text = dialog.getByLabel('Resumo para a nova sessão');
  await text.waitFor();
  assert.equal(await text.inputValue(), SUMMARY);
  assert.equal((await sessionOf(k, old.id)).status, 'active', 'nothing starts before the user says so');
  const edited = `${SUMMARY}\n\nEDITADO: usar pnpm, nunca npm`;
  await text.fill(edited);
  await shot(page, 'sessions-ux-handoff-review');
  forgetLaunch(record);
  await dialog.getByRole('button', { name: 'Iniciar nova sessão' }).click();
  await page.waitForURL((u) => /\/sessoes\/[0-9a-f-]{36}$/.test(u.pathname) && !u.pathname.endsWith(old.id));
  const newId = new URL(page.url()).pathname.split('/')[2];
  const args = await launchedArgs(record);
  assert.ok(
    args.some((a) => a.includes('EDITADO: usar pnpm, nunca npm')),
    `the new session starts from the edited summary: ${JSON.stringify(args)}`,
  );
  assert.equal((await sessionOf(k, old.id)).status, 'archived');
  assert.equal((await sessionOf(k, newId)).continues, old.id);
  assert.deepEqual(page.errors, []);
  await call(k.url, 'POST', `/api/sessions/${newId}/kill`);
  await page.close();
});

test('keys: the phone bar sends Esc, Tab, arrows, Ctrl and Ctrl+C; the desktop leaves the terminal by keyboard', async () => {
  const s = await launch(k, 'codex');
  const phone = await openPage(browser, `${k.url}/sessoes/${s.id}`, { viewport: PHONE, hasTouch: true });
  await waitForScreen(phone, /codex ready/);
  const bar = phone.getByRole('group', { name: 'Teclas do terminal' });
  assert.equal(await bar.isVisible(), true);
  await phone.getByTestId('terminal').tap();
  const inTerminal = () => phone.evaluate(() => Boolean(document.activeElement?.closest('[data-testid="terminal"]')));
  assert.equal(await inTerminal(), true);
  for (const name of ['Esc', 'Tab', 'Seta para a esquerda', 'Seta para cima', 'Seta para baixo', 'Seta para a direita'])
    await bar.getByRole('button', { name, exact: true }).tap();
  const ctrl = bar.getByRole('button', { name: 'Ctrl para a próxima tecla' });
  await ctrl.tap();
  assert.equal(await ctrl.getAttribute('aria-pressed'), 'true');
  await shot(phone, 'sessions-ux-key-bar-phone');
  assert.equal(await inTerminal(), true, 'the bar leaves the focus in the terminal');
  await phone.keyboard.type('a');
  assert.equal(await ctrl.getAttribute('aria-pressed'), 'false', 'Ctrl holds for one key');
  await phone.keyboard.type('b');
  await phone.keyboard.press('Enter');
  await waitForScreen(phone, /codex hex: 1b091b5b441b5b411b5b421b5b430162/);

  // Ctrl+C interrupts the program waiting for a line: it ends.
  await bar.getByRole('button', { name: 'Ctrl+C (interromper)' }).tap();
  await phone.getByText(/Sessão encerrada: o terminal não recebe mais entrada\./).waitFor();
  assert.equal((await waitUntilEnded(k, s.id)).status, 'ended');
  assert.equal(await bar.count(), 0, 'no keys for an ended session');
  assert.deepEqual(phone.errors, []);
  await phone.close();

  // On a desktop there is no bar; Ctrl+Shift+E leaves the terminal for the page's controls, as the hint says.
  const d = await launch(k);
  const page = await openPage(browser, `${k.url}/sessoes/${d.id}`);
  await waitForScreen(page, /claude ready/);
  assert.equal(await page.getByRole('group', { name: 'Teclas do terminal' }).isVisible(), false);
  await page.getByText('Ctrl+Shift+E sai do terminal').waitFor();
  await page.getByTestId('terminal').click();
  await page.keyboard.press('Control+Shift+E');
  const focused = await page.evaluate(() => ({
    text: document.activeElement?.textContent?.trim(),
    inTerminal: Boolean(document.activeElement?.closest('[data-testid="terminal"]')),
    inActions: Boolean(document.activeElement?.closest('.term-actions')),
  }));
  assert.deepEqual(focused, { text: 'Handoff', inTerminal: false, inActions: true });
  await shot(page, 'sessions-ux-terminal-desktop');
  assert.deepEqual(page.errors, []);
  await call(k.url, 'POST', `/api/sessions/${d.id}/kill`);
  await page.close();
});

test('delete: ended sessions only, after a confirmation naming them; lists follow', async () => {
  const running = await launch(k, 'claude-code', { title: 'Ainda rodando' });
  const done = await launch(k, 'claude-code', { title: 'Sessão velha' });
  const other = await launch(k, 'claude-code', { title: 'Outra velha' });
  for (const s of [done, other]) {
    await call(k.url, 'POST', `/api/sessions/${s.id}/kill`);
    await waitUntilEnded(k, s.id);
  }
  // The server refuses a running session.
  assert.equal((await call(k.url, 'DELETE', `/api/sessions/${running.id}`)).status, 409);

  const list = await openPage(browser, `${k.url}/sessoes`);
  await waitForLive(list);
  const doneRow = list.locator(`tr[data-session="${done.id}"]`);
  await doneRow.waitFor();
  assert.equal(await list.locator(`tr[data-session="${running.id}"]`).getByRole('button', { name: /Excluir/ }).count(), 0);

  // A refusal is shown in the dialog, which stays open.
  await list.route(`**/api/sessions/${done.id}`, (r) =>
    r.request().method() === 'DELETE'
      ? r.fulfill({ status: 409, contentType: 'application/json', body: '{"error":"sessão em execução: encerre-a antes de excluir"}' })
      : r.continue(),
  );
  await doneRow.getByRole('button', { name: 'Excluir Sessão velha' }).click();
  const dialog = list.getByRole('dialog', { name: 'Excluir sessão' });
  await dialog.getByText('A sessão Sessão velha e seu transcript serão excluídos.').waitFor();
  await dialog.getByRole('button', { name: 'Excluir sessão' }).click();
  await dialog.getByRole('alert').getByText('sessão em execução: encerre-a antes de excluir').waitFor();
  await shot(list, 'sessions-ux-delete-refused');
  await list.unroute(`**/api/sessions/${done.id}`);
  await dialog.getByRole('button', { name: 'Excluir sessão' }).click();
  await doneRow.waitFor({ state: 'detached' });
  assert.equal((await sessionOf(k, done.id)).error, 'sessão não encontrada');

  // From its page: back to the list after the delete; another open list drops the row live.
  const otherRow = list.locator(`tr[data-session="${other.id}"]`);
  await otherRow.waitFor();
  const page = await openPage(browser, `${k.url}/sessoes/${other.id}`);
  await page.getByRole('heading', { level: 1, name: 'Outra velha' }).waitFor();
  await page.getByRole('button', { name: 'Excluir' }).click();
  await page.getByRole('dialog', { name: 'Excluir sessão' }).getByRole('button', { name: 'Excluir sessão' }).click();
  await page.waitForURL((u) => u.pathname === '/sessoes');
  await otherRow.waitFor({ state: 'detached' });

  // A running session's page offers no delete.
  await page.goto(`${k.url}/sessoes/${running.id}`);
  await page.getByRole('button', { name: 'Encerrar' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Excluir' }).count(), 0);
  assert.deepEqual([...list.errors, ...page.errors], []);
  await call(k.url, 'POST', `/api/sessions/${running.id}/kill`);
  await list.close();
  await page.close();
});
