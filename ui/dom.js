// @ts-check
// Document utilities shared by every view. Every node the page creates is
// made here, and repository strings only ever become text content or
// attribute values, never markup.
//
// Bidirectional control characters (embeddings, overrides, isolates and the
// implicit marks) in repository text would reorder what follows them, so that
// `rlo-` U+202E `gnp.exe` reads "rlo-exe.png". Text shown to the user carries
// each one as a visible token instead (the character itself is left out, so
// nothing is reordered); tooltips, which cannot hold elements, write it out as
// "<U+202E>". Data attributes and command arguments keep the text unchanged.

const SVG_NS = 'http://www.w3.org/2000/svg';

/** @type {Readonly<Record<string, string>>} */
const BIDI_NAMES = Object.freeze({
  '\u061C': 'ARABIC LETTER MARK',
  '\u200E': 'LEFT-TO-RIGHT MARK',
  '\u200F': 'RIGHT-TO-LEFT MARK',
  '\u202A': 'LEFT-TO-RIGHT EMBEDDING',
  '\u202B': 'RIGHT-TO-LEFT EMBEDDING',
  '\u202C': 'POP DIRECTIONAL FORMATTING',
  '\u202D': 'LEFT-TO-RIGHT OVERRIDE',
  '\u202E': 'RIGHT-TO-LEFT OVERRIDE',
  '\u2066': 'LEFT-TO-RIGHT ISOLATE',
  '\u2067': 'RIGHT-TO-LEFT ISOLATE',
  '\u2068': 'FIRST STRONG ISOLATE',
  '\u2069': 'POP DIRECTIONAL ISOLATE',
});
const BIDI_CONTROL = new RegExp(`[${Object.keys(BIDI_NAMES).join('')}]`);
const BIDI_CONTROLS = new RegExp(BIDI_CONTROL.source, 'g');
// Attributes the user reads; every other attribute keeps its value as given.
const SHOWN_ATTRIBUTES = new Set(['title', 'aria-label']);

/** @param {string} ch one character */
const codePoint = (ch) => `U+${/** @type {number} */ (ch.codePointAt(0)).toString(16).toUpperCase().padStart(4, '0')}`;

/** @param {string} ch */
function bidiToken(ch) {
  const token = document.createElement('span');
  token.className = 'bidi-control';
  token.title = `${codePoint(ch)} ${BIDI_NAMES[ch]}`;
  token.textContent = codePoint(ch);
  return token;
}

// Sets a node's text; bidirectional controls become tokens.
/**
 * @param {Element} node
 * @param {unknown} value shown as String(value)
 */
export function setText(node, value) {
  const text = String(value);
  if (!BIDI_CONTROL.test(text)) {
    node.textContent = text;
    return;
  }
  node.textContent = '';
  let from = 0;
  for (const match of text.matchAll(BIDI_CONTROLS)) {
    if (match.index > from) node.append(text.slice(from, match.index));
    node.append(bidiToken(match[0]));
    from = match.index + 1;
  }
  if (from < text.length) node.append(text.slice(from));
}

// A text for an attribute the user reads, with the controls written out.
/**
 * @param {unknown} value
 * @returns {string}
 */
export function visibleText(value) {
  const text = String(value);
  return BIDI_CONTROL.test(text) ? text.replace(BIDI_CONTROLS, (ch) => `<${codePoint(ch)}>`) : text;
}

/**
 * What `el` makes an element with. Attribute values are written as the
 * document writes them (a number as its decimal text).
 * @typedef {object} ElementOptions
 * @property {string} [class]
 * @property {unknown} [text] Its text content (String(text)); none when null or undefined.
 * @property {Readonly<Record<string, string | number>>} [attrs]
 */

/**
 * A child of `el`: null, undefined and false are left out, so that a
 * condition can stand in the list (`done && el(...)`).
 * @typedef {Node | string | null | undefined | false} Child
 */

/**
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {ElementOptions} [opts]
 * @param {readonly Child[]} [children]
 * @returns {HTMLElementTagNameMap[K]}
 */
export function el(tag, opts = {}, children = []) {
  const node = document.createElement(tag);
  if (opts.class) node.className = opts.class;
  if (opts.text !== null && opts.text !== undefined) setText(node, opts.text);
  if (opts.attrs) {
    for (const [name, value] of Object.entries(opts.attrs)) {
      // setAttribute writes a number as its text, as String would.
      node.setAttribute(name, SHOWN_ATTRIBUTES.has(name) ? visibleText(value) : /** @type {string} */ (value));
    }
  }
  for (const child of children) {
    if (child !== null && child !== undefined && child !== false) node.append(child);
  }
  return node;
}

/**
 * @template {keyof SVGElementTagNameMap} K
 * @param {K} tag
 * @param {Readonly<Record<string, string | number>>} [attrs]
 * @returns {SVGElementTagNameMap[K]}
 */
export function svg(tag, attrs = {}) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  return node;
}

/** @param {Node} node */
export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

// An element of the fixed document (index.html), which holds every id the
// modules ask for.
/**
 * @param {string} id
 * @returns {HTMLElement}
 */
export const $ = (id) => /** @type {HTMLElement} */ (document.getElementById(id));

/**
 * The element matching `selector` at or above an event's target, or null
 * (a target that is not an element, such as the window, has none).
 * @param {EventTarget | null} target
 * @param {string} selector
 */
export const closest = (target, selector) =>
  target instanceof Element ? /** @type {HTMLElement | null} */ (target.closest(selector)) : null;

// One tab stop for a whole list: its items hold tabindex -1 but one, which
// follows the focus; the arrow keys, Home and End move the focus between
// them. Installed once on the container, so it outlives every redraw; the
// drawing gives its first item tabindex 0.
/**
 * @param {HTMLElement} container
 * @param {string} selector what an item of the list matches
 */
export function rovingFocus(container, selector) {
  const items = () => /** @type {HTMLElement[]} */ ([...container.querySelectorAll(selector)]);
  container.addEventListener('focusin', (event) => {
    const item = closest(event.target, selector);
    if (!item || item.tabIndex === 0) return;
    for (const other of container.querySelectorAll(`${selector}[tabindex="0"]`)) other.setAttribute('tabindex', '-1');
    item.setAttribute('tabindex', '0');
  });
  container.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const step = { ArrowDown: 1, ArrowUp: -1, Home: -Infinity, End: Infinity }[event.key];
    const item = step === undefined ? null : closest(event.target, selector);
    if (!item || step === undefined) return;
    const all = items();
    const at = all.indexOf(item);
    const next = all[Math.min(all.length - 1, Math.max(0, step === Infinity ? all.length - 1 : step === -Infinity ? 0 : at + step))];
    event.preventDefault();
    next?.focus();
  });
}
