// The secrets page and the approval prompt in the browser: the vault's state
// (open with a master password, closed without one), creating, editing,
// replacing and deleting secrets globally and in a project with the list
// following other clients live; an agent's request through MCP answered from
// the prompt (approve, deny), a tab opened late, two tabs, a request already
// answered elsewhere; the audit trail with its pages; a wide screen and a phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { authHeaders, call, callOk, startKelvra } from './helpers.js';
import { launchBrowser } from './browser.js';
import { login, openPage, shot, waitForLive, fitsWidth } from './web_helpers.js';

const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };
const WIDE = { viewport: { width: 1440, height: 900 } };
const FIRST_VALUE = 'ghp-primeiro-valor-7f3a91';
const SECOND_VALUE = 'ghp-segundo-valor-c0ffee42';
const DENIED = 'acesso ao segredo negado pelo usuário';

let k, browser, project;

before(async () => {
  k = await startKelvra({ env: { KELVRA_MASTER_PASSWORD: 'senha de teste' } });
  project = await callOk(k.url, 'POST', '/api/projects', { name: 'Loja Virtual', description: 'e-commerce', dirs: [] });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

const api = (method, path, body) => callOk(k.url, method, path, body);

// An MCP client with the install token and no session, as an agent outside Kelvra.
async function agent() {
  const client = new Client({ name: 'e2e-segredos', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(k.url + '/mcp'), { requestInit: { headers: authHeaders(k.url) } }));
  return client;
}

const getSecret = (client, name) => client.callTool({ name: 'get_secret', arguments: { name } });
const resultText = (r) => r.content.map((c) => c.text).join('');

// Waits until the server holds `n` pending approval requests.
async function pendingApprovals(n) {
  for (let i = 0; ; i++) {
    const list = await api('GET', '/api/secret-approvals');
    if (list.length === n) return list;
    if (i > 200) throw new Error(`expected ${n} pending requests, the server has ${list.length}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const row = (page, name) => page.locator(`tr[data-secret="${name}"]`);
const cell = (page, name, label) => row(page, name).locator(`td[data-label="${label}"]`);
const prompt = (page, name) => page.getByRole('alertdialog', { name: new RegExp(name) });

async function createInDialog(page, { name, value, recipe }) {
  await page.getByRole('button', { name: 'Novo segredo' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Nome').fill(name);
  if (recipe !== undefined) {
    await dialog.getByRole('radio', { name: /^Receita/ }).check();
    await dialog.getByRole('textbox', { name: 'Receita' }).fill(recipe);
  } else {
    await dialog.getByRole('radio', { name: /^Valor/ }).check();
    const field = dialog.locator('input[type="password"]');
    assert.equal(await field.getAttribute('autocomplete'), 'off');
    await field.fill(value);
  }
  assert.equal(await dialog.getByLabel('Política de acesso').inputValue(), 'per_access', 'asks at every access by default');
  await dialog.getByRole('button', { name: 'Criar segredo' }).click();
  await dialog.waitFor({ state: 'detached' });
  await row(page, name).waitFor();
}

test('secrets: the open vault, create, edit, replace a value and delete, in both scopes', async () => {
  const page = await openPage(browser, `${k.url}/segredos`, WIDE);
  await page.getByRole('heading', { level: 1, name: 'Segredos' }).waitFor();
  const vault = page.getByTestId('vault-state');
  await vault.getByRole('heading', { name: 'Cofre desbloqueado' }).waitFor();
  assert.match(await vault.innerText(), /Senha mestra \(KELVRA_MASTER_PASSWORD\)/);
  assert.match(await vault.innerText(), /valores com menos de 8 caracteres não são ocultados/);
  await page.getByText('Nenhum segredo global').waitFor();
  await page.getByText('Nenhum pedido registrado').waitFor();

  // A global value secret.
  await createInDialog(page, { name: 'GITHUB_TOKEN', value: FIRST_VALUE });
  assert.equal(await cell(page, 'GITHUB_TOKEN', 'Modo').innerText(), 'Valor');
  assert.equal(await cell(page, 'GITHUB_TOKEN', 'Política').innerText(), 'Aprovar a cada acesso');
  assert.equal(await cell(page, 'GITHUB_TOKEN', 'Injetável').innerText(), 'não');
  assert.equal(await cell(page, 'GITHUB_TOKEN', 'Valor guardado').innerText(), 'sim');
  assert.equal(await cell(page, 'GITHUB_TOKEN', 'Último uso').innerText(), 'nunca');
  const [stored] = await api('GET', '/api/secrets');
  assert.deepEqual([stored.name, stored.mode, stored.policy, stored.has_value], ['GITHUB_TOKEN', 'value', 'per_access', true]);

  // A duplicate name: the server's reason, the dialog stays.
  const refused = await call(k.url, 'POST', '/api/secrets', { body: { name: 'GITHUB_TOKEN', mode: 'recipe', recipe: 'x' } });
  assert.equal(refused.status, 409);
  await page.getByRole('button', { name: 'Novo segredo' }).click();
  const dup = page.getByRole('dialog');
  await dup.getByLabel('Nome').fill('GITHUB_TOKEN');
  await dup.locator('input[type="password"]').fill('outro');
  await dup.getByRole('button', { name: 'Criar segredo' }).click();
  assert.ok(refused.json.error);
  await dup.getByRole('alert').getByText(refused.json.error, { exact: true }).waitFor();
  assert.equal(await dup.locator('input[type="password"]').inputValue(), '', 'the value is not kept once sent');
  await dup.getByRole('button', { name: 'Cancelar' }).click();

  // The project's scope, chosen in the page and kept in the address.
  await page.getByLabel('Escopo').selectOption(project.id);
  await page.waitForURL(`**/segredos?projeto=${project.id}`);
  await page.getByRole('heading', { level: 2, name: 'Segredos de Loja Virtual' }).waitFor();
  await page.getByText('Nenhum segredo neste projeto').waitFor();
  await createInDialog(page, { name: 'DB_SENHA', recipe: 'Peça a senha ao time de infraestrutura.' });
  assert.equal(await cell(page, 'DB_SENHA', 'Modo').innerText(), 'Receita');
  assert.equal(await row(page, 'GITHUB_TOKEN').count(), 0, 'global secrets are not listed in the project');

  // Its policy and injectable flag.
  await page.getByRole('button', { name: 'Editar DB_SENHA' }).click();
  const edit = page.getByRole('dialog', { name: 'Editar DB_SENHA' });
  assert.equal(await edit.getByRole('textbox', { name: 'Receita' }).inputValue(), 'Peça a senha ao time de infraestrutura.');
  await edit.getByLabel('Política de acesso').selectOption('always');
  await edit.getByLabel('Injetável').check();
  await edit.getByRole('button', { name: 'Salvar' }).click();
  await edit.waitFor({ state: 'detached' });
  await cell(page, 'DB_SENHA', 'Política').getByText('Sempre liberar').waitFor();
  assert.equal(await cell(page, 'DB_SENHA', 'Injetável').innerText(), 'sim');
  const [recipe] = await api('GET', `/api/projects/${project.id}/secrets`);
  assert.deepEqual([recipe.policy, recipe.injectable, recipe.recipe], ['always', true, 'Peça a senha ao time de infraestrutura.']);
  await shot(page, 'secrets-project-wide');

  // Back to the global scope by the address; a new value for the token.
  await page.goBack();
  await page.waitForURL((u) => u.pathname === '/segredos' && u.search === '');
  await row(page, 'GITHUB_TOKEN').waitFor();
  await page.getByRole('button', { name: 'Editar GITHUB_TOKEN' }).click();
  const replace = page.getByRole('dialog', { name: 'Editar GITHUB_TOKEN' });
  const field = replace.getByLabel('Substituir valor');
  assert.equal(await field.getAttribute('type'), 'password');
  assert.equal(await field.inputValue(), '', 'the stored value is never shown');
  await field.fill(SECOND_VALUE);
  await replace.getByRole('button', { name: 'Salvar' }).click();
  await replace.waitFor({ state: 'detached' });
  await page.getByRole('status').filter({ hasText: 'Segredo salvo' }).filter({ hasText: 'GITHUB_TOKEN' }).waitFor();
  const html = await page.content();
  assert.ok(!html.includes(SECOND_VALUE) && !html.includes(FIRST_VALUE), 'no value is left in the page');
  await shot(page, 'secrets-global-wide');

  // Delete, after confirming.
  await page.goto(`${k.url}/segredos?projeto=${project.id}`);
  await page.getByRole('button', { name: 'Excluir DB_SENHA' }).click();
  const confirm = page.getByRole('dialog', { name: 'Excluir segredo' });
  await confirm.getByText('Excluir o segredo').waitFor();
  await confirm.getByRole('button', { name: 'Excluir segredo' }).click();
  await row(page, 'DB_SENHA').waitFor({ state: 'detached' });
  await page.getByText('Nenhum segredo neste projeto').waitFor();
  assert.deepEqual(await api('GET', `/api/projects/${project.id}/secrets`), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('secrets: the list follows changes made elsewhere, on a phone', async () => {
  const page = await openPage(browser, `${k.url}/segredos`, PHONE);
  await row(page, 'GITHUB_TOKEN').waitFor();
  await waitForLive(page);
  const made = await api('POST', '/api/secrets', { name: 'NPM_TOKEN', mode: 'recipe', recipe: 'npm token create', policy: 'per_session', injectable: false });
  await row(page, 'NPM_TOKEN').waitFor();
  assert.equal(await cell(page, 'NPM_TOKEN', 'Política').innerText(), 'Aprovar uma vez por sessão');
  await fitsWidth(page, 'secrets on a phone');
  await shot(page, 'secrets-phone');
  await api('DELETE', `/api/secrets/${made.id}`);
  await row(page, 'NPM_TOKEN').waitFor({ state: 'detached' });
  // The project's link leads to its scope.
  await page.goto(`${k.url}/projetos/${project.id}`);
  await page.locator('main').getByRole('link', { name: 'Segredos', exact: true }).click();
  await page.waitForURL(`**/segredos?projeto=${project.id}`);
  await page.getByRole('heading', { level: 2, name: 'Segredos de Loja Virtual' }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('approval prompt: approve and deny live, a tab opened late, two tabs, an answer that comes too late', async () => {
  const client = await agent();
  const wide = await openPage(browser, `${k.url}/segredos`, WIDE);
  await row(wide, 'GITHUB_TOKEN').waitFor();
  await waitForLive(wide);

  // Approved: the tool call gets the value.
  const first = getSecret(client, 'GITHUB_TOKEN');
  const p1 = prompt(wide, 'GITHUB_TOKEN');
  await p1.waitFor();
  const text = await p1.innerText();
  assert.match(text, /Pedido de segredo/);
  assert.match(text, /sem sessão/);
  assert.match(text, /expira em \d:\d\d/);
  await shot(wide, 'secrets-approval-wide');
  await p1.getByRole('button', { name: 'Aprovar' }).click();
  const granted = await first;
  assert.ok(!granted.isError, resultText(granted));
  assert.equal(resultText(granted), SECOND_VALUE);
  await p1.waitFor({ state: 'detached' });
  await cell(wide, 'GITHUB_TOKEN', 'Último uso').getByText('agora').waitFor();

  // Denied: the tool call fails with the user's refusal.
  const second = getSecret(client, 'GITHUB_TOKEN');
  await prompt(wide, 'GITHUB_TOKEN').getByRole('button', { name: 'Negar' }).click();
  const denied = await second;
  assert.equal(denied.isError, true);
  assert.equal(resultText(denied), DENIED);
  await prompt(wide, 'GITHUB_TOKEN').waitFor({ state: 'detached' });

  // A tab opened after the request still shows it, on any page; answering in
  // it takes the prompt away from the other tab too.
  const third = getSecret(client, 'GITHUB_TOKEN');
  await pendingApprovals(1);
  const phone = await openPage(browser, `${k.url}/projetos`, PHONE);
  const p3 = prompt(phone, 'GITHUB_TOKEN');
  await p3.waitFor();
  await prompt(wide, 'GITHUB_TOKEN').waitFor();
  await fitsWidth(phone, 'approval prompt on a phone');
  await shot(phone, 'secrets-approval-phone');
  await p3.getByRole('button', { name: 'Aprovar' }).click();
  assert.equal(resultText(await third), SECOND_VALUE);
  await prompt(wide, 'GITHUB_TOKEN').waitFor({ state: 'detached' });
  await p3.waitFor({ state: 'detached' });

  // Several requests stack, oldest first.
  const a = getSecret(client, 'GITHUB_TOKEN');
  await pendingApprovals(1);
  await api('POST', '/api/secrets', { name: 'AWS_KEY', mode: 'value', value: 'aws-valor', policy: 'per_access', injectable: false });
  const b = getSecret(client, 'AWS_KEY');
  await pendingApprovals(2);
  const stack = wide.getByRole('alertdialog');
  await stack.nth(1).waitFor();
  assert.match(await stack.nth(0).innerText(), /GITHUB_TOKEN/);
  assert.match(await stack.nth(1).innerText(), /AWS_KEY/);
  await prompt(wide, 'AWS_KEY').getByRole('button', { name: 'Negar' }).click();
  assert.equal(resultText(await b), DENIED);
  await prompt(wide, 'GITHUB_TOKEN').getByRole('button', { name: 'Negar' }).click();
  assert.equal(resultText(await a), DENIED);

  // A tab that missed the answer (its stream drops that event) tries to
  // answer: the server's reason is shown and the prompt goes.
  const late = getSecret(client, 'GITHUB_TOKEN');
  const [req] = await pendingApprovals(1);
  const deaf = await browser.newPage(WIDE);
  await deaf.routeWebSocket(/\/api\/events$/, (ws) => {
    const server = ws.connectToServer();
    server.onMessage((m) => {
      if (!String(m).includes('secret.approval_resolved')) ws.send(m);
    });
  });
  await login(deaf, k.url);
  await deaf.goto(`${k.url}/`);
  await prompt(deaf, 'GITHUB_TOKEN').waitFor();
  await api('POST', `/api/secret-approvals/${req.request_id}`, { approve: false });
  assert.equal(resultText(await late), DENIED);
  await prompt(wide, 'GITHUB_TOKEN').waitFor({ state: 'detached' });
  assert.equal(await prompt(deaf, 'GITHUB_TOKEN').count(), 1, 'the deaf tab still shows it');
  await prompt(deaf, 'GITHUB_TOKEN').getByRole('button', { name: 'Aprovar' }).click();
  await deaf.getByText('pedido de aprovação inexistente ou expirado').waitFor();
  await prompt(deaf, 'GITHUB_TOKEN').waitFor({ state: 'detached' });

  assert.deepEqual(wide.errors, []);
  assert.deepEqual(phone.errors, []);
  await Promise.all([wide.close(), phone.close(), deaf.close()]);
  await client.close();
});

test('audit: the requests and their outcomes, newest first, page by page', async () => {
  const page = await openPage(browser, `${k.url}/segredos`, WIDE);
  const audit = page.locator('.audit-table tbody tr');
  await audit.first().waitFor();
  const actions = await audit.evaluateAll((rs) => rs.map((r) => r.dataset.audit));
  const server = await api('GET', '/api/secret-audit?limit=50&offset=0');
  assert.deepEqual(actions, server.map((r) => r.action), 'the rows of the server, in its order');
  for (const a of ['requested', 'granted', 'denied']) assert.ok(actions.includes(a), a);
  const labels = await page.locator('.audit-table td[data-label="Ação"]').allInnerTexts();
  for (const l of ['solicitado', 'concedido', 'negado']) assert.ok(labels.includes(l), l);
  assert.equal(await page.getByRole('button', { name: 'Mostrar mais' }).count(), 0, 'one page holds them all');

  // Enough recipe requests (two rows each, no approval) to need a second page;
  // the open page follows them.
  await waitForLive(page);
  await api('POST', '/api/secrets', { name: 'RECEITA', mode: 'recipe', recipe: 'leia o cofre da equipe', policy: 'always', injectable: false });
  const client = await agent();
  for (let i = 0; i < 26; i++) assert.equal(resultText(await getSecret(client, 'RECEITA')), 'leia o cofre da equipe');
  await client.close();
  const total = (await api('GET', '/api/secret-audit?limit=500&offset=0')).length;
  assert.ok(total > 50 && total <= 100, `${total} rows`);
  const more = page.getByRole('button', { name: 'Mostrar mais' });
  await more.waitFor();
  assert.equal(await audit.count(), 50);
  assert.equal(await audit.first().locator('td[data-label="Segredo"]').innerText(), 'RECEITA');
  await more.click();
  await page.waitForFunction((n) => document.querySelectorAll('.audit-table tbody tr').length === n, total);
  await more.waitFor({ state: 'detached' });
  const ids = await page.locator('.audit-table tbody tr').count();
  assert.equal(ids, total);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('vault: without a master password nor a keychain the page says why, and only recipes can be made', async () => {
  const closed = await startKelvra({ env: { KELVRA_MASTER_PASSWORD: '', DBUS_SESSION_BUS_ADDRESS: '' } });
  try {
    const state = await callOk(closed.url, 'GET', '/api/vault');
    assert.equal(state.available, false);
    assert.ok(state.reason, 'the server gives a reason');
    const page = await openPage(browser, `${closed.url}/segredos`, WIDE);
    const vault = page.getByTestId('vault-state');
    await vault.getByRole('heading', { name: 'Cofre indisponível' }).waitFor();
    assert.ok((await vault.innerText()).includes(state.reason), 'the reason is shown');
    assert.ok(!(await vault.innerText()).includes('não são ocultados'), 'nothing is masked without the vault');
    await page.getByRole('button', { name: 'Novo segredo' }).click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.getByRole('radio', { name: /Valor/ }).isDisabled(), true);
    assert.equal(await dialog.getByRole('radio', { name: /Receita/ }).isChecked(), true);
    await dialog.getByLabel('Nome').fill('DEPLOY_KEY');
    await dialog.getByRole('textbox', { name: 'Receita' }).fill('Gere uma chave no painel.');
    await dialog.getByRole('button', { name: 'Criar segredo' }).click();
    await row(page, 'DEPLOY_KEY').waitFor();
    await shot(page, 'secrets-vault-closed');
    const phone = await openPage(browser, `${closed.url}/segredos`, PHONE);
    await phone.getByTestId('vault-state').getByRole('heading', { name: 'Cofre indisponível' }).waitFor();
    await fitsWidth(phone, 'closed vault on a phone');
    await shot(phone, 'secrets-vault-closed-phone');
    assert.deepEqual(page.errors, []);
    await Promise.all([page.close(), phone.close()]);
  } finally {
    await closed.stop();
  }
});
