// The secrets vault: whether it is unlocked (and by which master key), the
// secrets of one scope (global, or a project chosen in the address) with
// create, edit and delete, and the audit trail of the agents' requests. Values
// are write-only: the server never sends them back, and the page forgets them
// as soon as they are sent.
import { useMemo, useRef, useState } from 'preact/hooks';
import { listProjects } from '../api';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Dialog } from '../components/Dialog';
import { FormActions } from '../components/FormActions';
import { Link } from '../components/Link';
import { PageFrame } from '../components/PageFrame';
import { Empty, ErrorBox, Loading } from '../components/States';
import { EV, type KEvent } from '../eventCatalog';
import { formatDateTime, shortId } from '../lib/format';
import { notify } from '../lib/notices';
import {
  actionLabel,
  appendAuditPage,
  auditReadSize,
  createSecret,
  DEFAULT_POLICY,
  deleteSecret,
  getVault,
  lastUsedText,
  listSecretAudit,
  listSecrets,
  MODE_LABELS,
  modeLabel,
  POLICY_LABELS,
  policyLabel,
  replaceSecretValue,
  SECRET_AUDIT_EVENTS,
  SECRET_LIST_EVENTS,
  secretsHref,
  updateSecretPolicy,
  updateSecretRecipe,
  vaultText,
  type AuditList,
  type Secret,
  type SecretMode,
  type SecretPolicy,
  type VaultState,
} from '../lib/secrets';
import { useAction } from '../lib/useAction';
import { useAsync } from '../lib/useAsync';
import { useDebouncedReload } from '../lib/useDebouncedReload';
import { navigate, useSearchParam } from '../router';
import '../secrets.css';
import type { PageProps } from './types';
import { ProjectOptions } from '../components/ProjectOptions';

// The list also follows the audit trail: a granted access changes "Último uso".
const LIST_EVENTS = [...SECRET_LIST_EVENTS, ...SECRET_AUDIT_EVENTS] as const;
const listConcerns = (e: KEvent<(typeof LIST_EVENTS)[number]>) => e.type !== EV.secretAudited || e.payload.action === 'granted';

export function Secrets({ page }: PageProps) {
  const projectId = useSearchParam('projeto');
  const vault = useAsync(getVault, []);
  const projects = useAsync(listProjects, []);
  const secrets = useAsync(() => listSecrets(projectId), [projectId]);
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<Secret | undefined>();
  const [deleting, setDeleting] = useState<Secret | undefined>();
  useDebouncedReload(LIST_EVENTS, secrets.reload, listConcerns);

  const project = (projects.data ?? []).find((p) => p.id === projectId);
  const scopeName = projectId ? (project?.name ?? `Projeto ${shortId(projectId)}`) : 'Globais';
  const v = vault.data;

  return (
    <PageFrame
      page={page}
      actions={
        <button class="btn btn-primary" onClick={() => setCreating(true)} disabled={!v}>
          Novo segredo
        </button>
      }
    >
      {vault.error && <ErrorBox message={`Não foi possível ler o estado do cofre: ${vault.error}`} onRetry={vault.reload} />}
      {v && <VaultPanel vault={v} />}

      <div class="filters secrets-scope">
        <div class="field field-inline">
          <label for="sec-scope">Escopo</label>
          <select id="sec-scope" value={projectId} onChange={(e) => navigate(secretsHref(e.currentTarget.value))}>
            <option value="">Globais</option>
            <ProjectOptions projects={projects.data} />
            {projectId && projects.data && !project && <option value={projectId}>{scopeName}</option>}
          </select>
        </div>
        {projectId && (
          <Link href={`/projetos/${encodeURIComponent(projectId)}`} class="small">
            Abrir o projeto
          </Link>
        )}
        <span class="muted small filters-count" aria-live="polite">
          {projectId
            ? 'Segredos do projeto; um agente do projeto que pede um nome sem segredo no projeto recebe o global.'
            : 'Segredos globais: valem para todos os projetos.'}
        </span>
      </div>

      <section aria-labelledby="secrets-title" class="secrets-section">
        <h2 id="secrets-title">{projectId ? `Segredos de ${scopeName}` : 'Segredos globais'}</h2>
        {secrets.loading && <Loading label="Carregando segredos…" />}
        {secrets.error && <ErrorBox message={`Não foi possível carregar os segredos: ${secrets.error}`} onRetry={secrets.reload} />}
        {secrets.data && secrets.data.length === 0 && (
          <Empty
            title={projectId ? 'Nenhum segredo neste projeto' : 'Nenhum segredo global'}
            actions={
              <button class="btn btn-primary" onClick={() => setCreating(true)} disabled={!v}>
                Criar segredo
              </button>
            }
          >
            Guarde aqui tokens e senhas que os agentes pedem pela ferramenta get_secret, ou uma receita que diz ao agente
            como obter o valor. Cada acesso respeita a política escolhida e fica na auditoria.
          </Empty>
        )}
        {secrets.data && secrets.data.length > 0 && (
          <table class="table secrets-table">
            <caption class="sr-only">Segredos, por nome</caption>
            <thead>
              <tr>
                <th scope="col">Nome</th>
                <th scope="col">Modo</th>
                <th scope="col">Política</th>
                <th scope="col">Injetável</th>
                <th scope="col">Valor guardado</th>
                <th scope="col">Último uso</th>
                <th scope="col">
                  <span class="sr-only">Ações</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {secrets.data.map((s) => (
                <tr key={s.id} data-secret={s.name}>
                  <td data-label="Nome">
                    <code class="secret-name">{s.name}</code>
                  </td>
                  <td data-label="Modo">{modeLabel(s.mode)}</td>
                  <td data-label="Política" data-testid="secret-policy">
                    {policyLabel(s.policy)}
                  </td>
                  <td data-label="Injetável">{s.injectable ? 'sim' : 'não'}</td>
                  <td data-label="Valor guardado" data-testid="secret-has-value">
                    {s.mode === 'recipe' ? <span class="muted">—</span> : s.has_value ? 'sim' : 'não'}
                  </td>
                  <td data-label="Último uso" class="nowrap" title={s.last_used_at ? formatDateTime(s.last_used_at) : undefined}>
                    {lastUsedText(s.last_used_at)}
                  </td>
                  <td class="row-actions">
                    <button class="btn btn-small" onClick={() => setEditing(s)} aria-label={`Editar ${s.name}`}>
                      Editar
                    </button>
                    <button class="btn btn-small btn-danger-outline" onClick={() => setDeleting(s)} aria-label={`Excluir ${s.name}`}>
                      Excluir
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>

      <AuditSection projectId={projectId} />

      {creating && v && (
        <CreateSecretDialog
          projectId={projectId}
          scopeName={scopeName}
          vault={v}
          onClose={() => setCreating(false)}
          onSaved={() => {
            setCreating(false);
            secrets.reload();
          }}
        />
      )}
      {editing && v && (
        <EditSecretDialog
          secret={editing}
          vault={v}
          onClose={() => setEditing(undefined)}
          onSaved={() => {
            setEditing(undefined);
            secrets.reload();
          }}
        />
      )}
      {deleting && (
        <ConfirmDialog
          title="Excluir segredo"
          confirmLabel="Excluir segredo"
          busyLabel="Excluindo…"
          onClose={() => setDeleting(undefined)}
          onConfirm={async () => {
            await deleteSecret(deleting.id);
            setDeleting(undefined);
            if (secrets.data) secrets.setData(secrets.data.filter((s) => s.id !== deleting.id));
            notify({ kind: 'ok', title: 'Segredo excluído', text: deleting.name });
          }}
        >
          <p>
            Excluir o segredo <strong>{deleting.name}</strong>? Isto não pode ser desfeito.
          </p>
          <ul class="confirm-list">
            <li>{deleting.mode === 'recipe' ? 'A receita vai embora.' : 'O valor cifrado vai embora.'}</li>
            <li>Os agentes que pedirem este nome deixam de recebê-lo.</li>
            <li>A auditoria continua com os pedidos já feitos.</li>
          </ul>
        </ConfirmDialog>
      )}
    </PageFrame>
  );
}

function VaultPanel({ vault }: { vault: VaultState }) {
  const t = vaultText(vault);
  return (
    <section class={`panel vault vault-${t.tone}`} aria-labelledby="vault-title" data-testid="vault-state">
      <svg class="vault-icon" aria-hidden="true">
        <use href="/icons.svg#i-secrets" />
      </svg>
      <div>
        <h2 id="vault-title">{t.title}</h2>
        <p class="vault-detail">{t.detail}</p>
        {vault.available && (
          <p class="small muted" data-testid="vault-masking">
            Valores guardados aparecem como [segredo NOME] nas transcrições, na busca e nos prompts; valores com menos
            de 8 caracteres não são ocultados.
          </p>
        )}
        {!vault.available && (
          <p class="small muted">
            Sem o cofre não é possível criar nem trocar valores; receitas continuam disponíveis. Defina
            KELVRA_MASTER_PASSWORD ou habilite o chaveiro do sistema e reinicie o Kelvra.
          </p>
        )}
      </div>
    </section>
  );
}

const EMPTY_AUDIT: AuditList = { rows: [], more: false };

function AuditSection({ projectId }: { projectId: string }) {
  // How many rows are open, per scope: a live reload keeps them all.
  const shown = useRef({ scope: projectId, count: 0 });
  const audit = useAsync(async () => {
    const size = auditReadSize(shown.current.scope === projectId ? shown.current.count : 0);
    return appendAuditPage(EMPTY_AUDIT, await listSecretAudit(projectId, 0, size), size);
  }, [projectId]);
  if (audit.data) shown.current = { scope: projectId, count: audit.data.rows.length };
  const more = useAction();
  useDebouncedReload(SECRET_AUDIT_EVENTS, audit.reload);

  const showMore = () =>
    more.run(async () => {
      const cur = audit.data ?? EMPTY_AUDIT;
      const page = await listSecretAudit(projectId, cur.rows.length);
      audit.setData(appendAuditPage(cur, page));
    });

  const rows = audit.data?.rows ?? [];
  return (
    <section aria-labelledby="audit-title" class="secrets-section">
      <h2 id="audit-title">Auditoria</h2>
      <p class="muted small">
        {projectId
          ? 'Cada pedido de um segredo do projeto e o que aconteceu com ele, do mais recente ao mais antigo.'
          : 'Todos os pedidos de segredos, de todos os projetos, do mais recente ao mais antigo.'}
      </p>
      {audit.loading && <Loading label="Carregando a auditoria…" />}
      {audit.error && <ErrorBox message={`Não foi possível carregar a auditoria: ${audit.error}`} onRetry={audit.reload} />}
      {audit.data && rows.length === 0 && <Empty title="Nenhum pedido registrado">Os pedidos dos agentes aparecem aqui.</Empty>}
      {rows.length > 0 && (
        <table class="table audit-table">
          <caption class="sr-only">Auditoria dos segredos, mais recentes primeiro</caption>
          <thead>
            <tr>
              <th scope="col">Quando</th>
              <th scope="col">Segredo</th>
              <th scope="col">Ação</th>
              <th scope="col">Sessão</th>
              <th scope="col">Detalhe</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id} data-audit={r.action}>
                <td data-label="Quando" class="nowrap">
                  {formatDateTime(r.created_at)}
                </td>
                <td data-label="Segredo">
                  <code class="secret-name">{r.secret_name}</code>
                </td>
                <td data-label="Ação">
                  <span class={`badge audit-${r.action}`}>{actionLabel(r.action)}</span>
                </td>
                <td data-label="Sessão">
                  {r.session_id ? (
                    <Link href={`/historico/${encodeURIComponent(r.session_id)}`}>{shortId(r.session_id)}</Link>
                  ) : (
                    <span class="muted">—</span>
                  )}
                </td>
                <td data-label="Detalhe" class="audit-detail">
                  {r.detail || <span class="muted">—</span>}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {more.error && <ErrorBox message={`Não foi possível carregar mais: ${more.error}`} />}
      {audit.data?.more && (
        <div class="audit-more">
          <button type="button" class="btn" disabled={more.busy} onClick={showMore}>
            {more.busy ? 'Carregando…' : 'Mostrar mais'}
          </button>
        </div>
      )}
    </section>
  );
}

function PolicyFields({
  policy,
  injectable,
  onPolicy,
  onInjectable,
  idPrefix,
}: {
  policy: string;
  injectable: boolean;
  onPolicy: (p: SecretPolicy) => void;
  onInjectable: (b: boolean) => void;
  idPrefix: string;
}) {
  return (
    <>
      <div class="field">
        <label for={`${idPrefix}-policy`}>Política de acesso</label>
        <select id={`${idPrefix}-policy`} value={policy} onChange={(e) => onPolicy(e.currentTarget.value as SecretPolicy)}>
          {Object.entries(POLICY_LABELS).map(([k, label]) => (
            <option key={k} value={k}>
              {label}
            </option>
          ))}
          {!(policy in POLICY_LABELS) && <option value={policy}>{policy}</option>}
        </select>
        <p class="hint">Com aprovação, cada pedido de um agente aparece aqui no navegador para você aprovar ou negar.</p>
      </div>
      <label class="check">
        <input type="checkbox" checked={injectable} onChange={(e) => onInjectable(e.currentTarget.checked)} />
        <span>
          Injetável
          <span class="hint"> — pode ser injetado diretamente nas sessões dos agentes.</span>
        </span>
      </label>
    </>
  );
}

function CreateSecretDialog({
  projectId,
  scopeName,
  vault,
  onClose,
  onSaved,
}: {
  projectId: string;
  scopeName: string;
  vault: VaultState;
  onClose: () => void;
  onSaved: () => void;
}) {
  const [name, setName] = useState('');
  // Without the vault only recipes can be kept.
  const [mode, setMode] = useState<SecretMode>(vault.available ? 'value' : 'recipe');
  const [value, setValue] = useState('');
  const [recipe, setRecipe] = useState('');
  const [policy, setPolicy] = useState<SecretPolicy>(DEFAULT_POLICY);
  const [injectable, setInjectable] = useState(false);
  const { busy, error, setError, run } = useAction();

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!name.trim()) return setError('Dê um nome ao segredo.');
    if (mode === 'value' && !value) return setError('Informe o valor do segredo.');
    if (mode === 'recipe' && !recipe.trim()) return setError('Escreva a receita.');
    const sent = value;
    // The value leaves the page's state as it goes to the server.
    setValue('');
    await run(async () => {
      const s = await createSecret(projectId, {
        name: name.trim(),
        mode,
        ...(mode === 'value' ? { value: sent } : { recipe: recipe.trim() }),
        policy,
        injectable,
      });
      notify({ kind: 'ok', title: 'Segredo criado', text: s.name });
      onSaved();
    });
  };

  return (
    <Dialog title={projectId ? `Novo segredo em ${scopeName}` : 'Novo segredo global'} onClose={onClose}>
      <form class="form" onSubmit={submit}>
        <div class="field">
          <label for="ns-name">Nome</label>
          <input
            id="ns-name"
            value={name}
            onInput={(e) => setName(e.currentTarget.value)}
            placeholder="por exemplo GITHUB_TOKEN"
            autocomplete="off"
            spellcheck={false}
            required
            autoFocus
          />
          <p class="hint">O nome que o agente pede pela ferramenta get_secret.</p>
        </div>
        <fieldset class="field">
          <legend>Modo</legend>
          <div class="choice-grid">
            {(Object.keys(MODE_LABELS) as SecretMode[]).map((m) => {
              const off = m === 'value' && !vault.available;
              return (
                <label key={m} class={`choice ${off ? 'choice-disabled' : ''}`}>
                  <input type="radio" name="ns-mode" value={m} checked={mode === m} disabled={off} onChange={() => setMode(m)} />
                  <span class="choice-text">
                    <strong>{MODE_LABELS[m]}</strong>
                    <span class="hint">
                      {m === 'value' ? (off ? 'Indisponível sem o cofre.' : 'Guardado cifrado no cofre.') : 'Instrução de como obter o valor.'}
                    </span>
                  </span>
                </label>
              );
            })}
          </div>
        </fieldset>
        {mode === 'value' ? (
          <div class="field">
            <label for="ns-value">Valor</label>
            <input
              id="ns-value"
              type="password"
              autocomplete="off"
              spellcheck={false}
              value={value}
              onInput={(e) => setValue(e.currentTarget.value)}
            />
            <p class="hint">Depois de salvo, o valor não é mostrado de novo: só pode ser substituído.</p>
          </div>
        ) : (
          <div class="field">
            <label for="ns-recipe">Receita</label>
            <textarea
              id="ns-recipe"
              rows={4}
              value={recipe}
              onInput={(e) => setRecipe(e.currentTarget.value)}
              placeholder="por exemplo: rode `gh auth token` e use a saída"
            />
            {projectId && <p class="hint">A receita também é anotada na memória do projeto.</p>}
          </div>
        )}
        <PolicyFields
          idPrefix="ns"
          policy={policy}
          injectable={injectable}
          onPolicy={setPolicy}
          onInjectable={setInjectable}
        />
        {error && <ErrorBox message={error} />}
        <FormActions onCancel={onClose} disabled={busy}>
          {busy ? 'Criando…' : 'Criar segredo'}
        </FormActions>
      </form>
    </Dialog>
  );
}

function EditSecretDialog({
  secret,
  vault,
  onClose,
  onSaved,
}: {
  secret: Secret;
  vault: VaultState;
  onClose: () => void;
  onSaved: () => void;
}) {
  const [value, setValue] = useState('');
  const [recipe, setRecipe] = useState(secret.recipe);
  const [policy, setPolicy] = useState<string>(secret.policy);
  const [injectable, setInjectable] = useState(secret.injectable);
  const { busy, error, setError, run } = useAction();
  const isRecipe = secret.mode === 'recipe';
  const changes = useMemo(
    () => ({
      value: !isRecipe && value !== '',
      recipe: isRecipe && recipe.trim() !== secret.recipe.trim(),
      policy: policy !== secret.policy || injectable !== secret.injectable,
    }),
    [value, recipe, policy, injectable],
  );

  const submit = async (e: Event) => {
    e.preventDefault();
    if (changes.recipe && !recipe.trim()) return setError('A receita não pode ficar vazia.');
    const sent = value;
    setValue('');
    await run(async () => {
      if (changes.policy) await updateSecretPolicy(secret.id, policy, injectable);
      if (changes.recipe) await updateSecretRecipe(secret.id, recipe.trim());
      if (changes.value) await replaceSecretValue(secret.id, sent);
      notify({ kind: 'ok', title: 'Segredo salvo', text: secret.name });
      onSaved();
    });
  };

  return (
    <Dialog title={`Editar ${secret.name}`} onClose={onClose}>
      <form class="form" onSubmit={submit}>
        <p class="muted small">
          {modeLabel(secret.mode)}
          {!isRecipe && (secret.has_value ? ' · valor guardado' : ' · sem valor guardado')}
        </p>
        {isRecipe ? (
          <div class="field">
            <label for="es-recipe">Receita</label>
            <textarea id="es-recipe" rows={4} value={recipe} onInput={(e) => setRecipe(e.currentTarget.value)} />
          </div>
        ) : (
          <div class="field">
            <label for="es-value">Substituir valor</label>
            <input
              id="es-value"
              type="password"
              autocomplete="off"
              spellcheck={false}
              value={value}
              disabled={!vault.available}
              onInput={(e) => setValue(e.currentTarget.value)}
              aria-describedby="es-value-hint"
            />
            <p class="hint" id="es-value-hint">
              {vault.available
                ? 'O valor atual nunca é mostrado. Deixe em branco para mantê-lo.'
                : 'Sem o cofre o valor não pode ser trocado.'}
            </p>
          </div>
        )}
        <PolicyFields
          idPrefix="es"
          policy={policy}
          injectable={injectable}
          onPolicy={setPolicy}
          onInjectable={setInjectable}
        />
        {error && <ErrorBox message={error} />}
        <FormActions onCancel={onClose} disabled={busy || !(changes.value || changes.recipe || changes.policy)}>
          {busy ? 'Salvando…' : 'Salvar'}
        </FormActions>
      </form>
    </Dialog>
  );
}
