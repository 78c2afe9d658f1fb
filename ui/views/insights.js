// The repository header with its stat strip, and the Insights tab's cards.
// (Placeholder: the contract the entry module uses.)
import { $, clear, el } from '../dom.js';

export function renderMeta(info) {
  const meta = $('repo-meta');
  clear(meta);
  const head = typeof info.head_ref === 'string' && info.head_ref !== '' ? info.head_ref : '—';
  meta.append(
    el('h2', { text: info.root }),
    el('div', { class: 'stats' }, [
      el('div', { class: 'stat' }, [
        el('div', { class: 'stat-value', text: head }),
        el('div', { class: 'stat-label', text: 'HEAD' }),
      ]),
    ]),
  );
}
export function renderTimeline() {}
export function renderAuthors() {}
