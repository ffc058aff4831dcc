// A fixture page, not a product screen: one of every component class of the stylesheet, built
// with the kit, so the browser tests and the screenshots see the whole look in one window.

import '../../../../client/stylesheet.css'
import * as kit from '../../../../client/ui/kit.js'

const { el, icon, iconBtn } = kit
const noop = () => {}

function topbar () {
  return el('header', { class: 'topbar' },
    iconBtn('menu', 'Menu', () => document.body.classList.toggle('side-open'), { class: 'only-narrow' }),
    el('a', { class: 'brand', href: '#/notes', 'aria-label': 'Tessik Notes' },
      el('img', { class: 'logo light-only', src: './img/tessik-notes-light.svg', alt: 'Tessik Notes' }),
      el('img', { class: 'logo dark-only', src: './img/tessik-notes-dark.svg', alt: 'Tessik Notes' }),
      el('img', { class: 'logo-mark', src: './img/notes-icon.svg', alt: 'Tessik Notes' })),
    el('div', { class: 'search-wrap' }, icon('search', 18),
      el('input', { type: 'search', class: 'search', placeholder: 'Search your notes', 'aria-label': 'Search your notes' })),
    el('button', { type: 'button', class: 'ibtn sync', 'data-state': 'syncing', title: 'Syncing…', 'aria-label': 'Syncing…' }, icon('sync')),
    iconBtn('rows', 'List view', noop, { class: 'hide-narrow' }),
    el('button', { type: 'button', class: 'avatar', title: 'Ada Lovelace', 'aria-label': 'Your account' }, kit.initials('Ada Lovelace')))
}

function sideLink (href, name, label, on, extra) {
  return el('a', { href, class: 'side-link' + (on ? ' on' : ''), 'aria-current': on && 'page' },
    icon(name), el('span', { class: 'side-label' }, label), extra)
}

function sidebar () {
  return el('nav', { class: 'side', 'aria-label': 'Views' },
    sideLink('#/notes', 'bulb', 'Notes', true),
    sideLink('#/reminders', 'bell', 'Reminders'),
    el('div', { class: 'side-head' }, el('span', {}, 'Notebooks'), iconBtn('plus', 'New notebook', noop, { class: 'sm' })),
    sideLink('#/notebook/1', 'book', 'Garden', false, el('span', { class: 'count' }, 3)),
    el('a', { href: '#/notebook/2', class: 'side-link drop' }, icon('people'), el('span', { class: 'side-label' }, 'Shared plans')),
    el('div', { class: 'side-head' }, el('span', {}, 'Tags')),
    el('p', { class: 'side-empty muted small' }, "Tag notes from a note's tag button."),
    sideLink('#/archive', 'archive', 'Archive'),
    sideLink('#/bin', 'bin', 'Bin'),
    el('div', { class: 'side-foot muted small' }, 'Tessik Notes · desktop'))
}

function card ({ colour = 'default', title, text, items, pinned, chips = [], img }) {
  return el('article', { class: 'card', tabindex: 0, 'data-colour': colour, 'data-id': title, 'aria-label': title },
    iconBtn('pin', pinned ? 'Unpin' : 'Pin', noop, { class: 'card-pin sm' + (pinned ? ' on' : '') }),
    el('div', { class: 'card-in' },
      img && el('img', { class: 'card-img', alt: '', src: './img/icon-192.png' }),
      el('div', { class: 'card-title' }, title),
      text && el('div', { class: 'card-text' }, text),
      items && el('ul', { class: 'card-items' }, items.map(([label, indent]) =>
        el('li', { class: indent ? 'indented' : '' }, el('input', { type: 'checkbox', 'aria-label': 'Tick ' + label }), el('span', {}, label)))),
      chips.length > 0 && el('div', { class: 'card-chips' }, chips)),
    el('div', { class: 'card-actions' },
      iconBtn('palette', 'Colour', noop, { class: 'sm' }), iconBtn('tag', 'Tags', noop, { class: 'sm' }),
      iconBtn('archive', 'Archive', noop, { class: 'sm' }), iconBtn('more', 'More', noop, { class: 'sm' })))
}

function gallery () {
  const swatches = el('div', { class: 'swatches', role: 'radiogroup', 'aria-label': 'Colour' },
    ['default', 'red', 'orange', 'yellow', 'green', 'teal', 'blue', 'darkblue', 'purple', 'pink', 'brown', 'grey'].map(id =>
      el('button', { type: 'button', role: 'radio', class: 'swatch', 'data-colour': id, 'aria-checked': String(id === 'teal'), title: id },
        id === 'teal' && icon('check', 16))))
  return el('div', { class: 'gallery' },
    el('h2', { class: 'section' }, 'Components'),
    el('div', { class: 'row-wrap' },
      el('button', { type: 'button', class: 'btn' }, 'Save'),
      el('button', { type: 'button', class: 'btn ghost' }, 'Cancel'),
      el('button', { type: 'button', class: 'btn danger' }, 'Delete'),
      el('button', { type: 'button', class: 'btn sm' }, 'Small'),
      iconBtn('bold', 'Bold', noop, { class: 'on' }),
      el('span', { class: 'avatars' }, el('span', { class: 'avatar xs' }, 'AL'), el('span', { class: 'avatar xs' }, 'GH')),
      el('span', { class: 'avatar sm here' }, 'CB'),
      el('span', { class: 'chip warn' }, 'In the bin'),
      el('span', { class: 'chip past' }, icon('clock', 14), 'Yesterday'),
      el('span', {}, 'Found ', el('mark', {}, 'Crème Brûlée'), ' in Łódź')),
    el('label', { class: 'field' }, 'Put them in', el('select', { class: 'input' }, el('option', {}, 'No notebook (just Notes)'))),
    el('div', { class: 'row' }, icon('folder', 18), el('span', { class: 'grow' }, 'This computer'), el('span', { class: 'good' }, 'ok'), el('span', { class: 'bad' }, 'failed')),
    el('div', { class: 'row-end' }, el('button', { type: 'button', class: 'btn ghost sm' }, 'Remove')),
    swatches,
    el('div', { class: 'prose' }, el('div', { class: 'ProseMirror' },
      el('h1', {}, 'Heading'), el('p', {}, 'Text with ', el('code', {}, 'code'), ' and ', el('a', { href: '#' }, 'a link'), '.'),
      el('blockquote', {}, el('p', {}, 'A quote')), el('pre', {}, el('code', {}, 'let x = 1')), el('hr'),
      el('table', {}, el('tbody', {}, el('tr', {}, el('th', {}, 'A'), el('th', {}, 'B')), el('tr', {}, el('td', { class: 'selectedCell' }, '1'), el('td', {}, '2')))),
      el('div', { class: 'att att-file' }, el('button', { type: 'button', class: 'att-chip' }, icon('file', 16), 'plan.pdf · 2 KB')),
      el('div', { class: 'att att-img att-missing' }))),
    el('div', { class: 'checklist' },
      el('div', { class: 'item' }, el('span', { class: 'drag' }, icon('drag', 16)), el('input', { type: 'checkbox', class: 'item-check' }),
        el('textarea', { class: 'item-text', rows: 1 }, 'Milk'), iconBtn('close', 'Delete item', noop, { class: 'item-del sm' })),
      el('div', { class: 'item indented done' }, el('input', { type: 'checkbox', class: 'item-check', checked: true }),
        el('textarea', { class: 'item-text', rows: 1 }, 'Eggs')),
      el('button', { type: 'button', class: 'add-item' }, icon('plus', 18), 'List item'),
      el('button', { type: 'button', class: 'ticked-toggle', 'aria-expanded': 'false' }, icon('next', 16), '1 ticked item')),
    el('div', { class: 'settings' },
      el('section', {}, el('h3', {}, 'Account'), el('div', { class: 'set-block' }, el('progress', { class: 'storage', max: 100, value: 40 }))),
      el('div', { class: 'import-out' }),
      el('dl', { class: 'info' }, el('dt', {}, 'Version'), el('dd', {}, '1.0.0'))),
    el('form', { class: 'share-form' }, el('input', { type: 'email', class: 'input', placeholder: 'Email address' }),
      el('select', { class: 'input narrow' }, el('option', {}, 'Can edit')), el('button', { class: 'btn', type: 'button' }, 'Invite')),
    el('div', { class: 'people-list' }, el('div', { class: 'person pending' }, el('span', { class: 'avatar sm' }, icon('mail', 16)), el('div', {}, 'grace@example.org'))),
    el('div', { class: 'history' }, el('div', { class: 'versions' }, el('button', { type: 'button', class: 'version on' }, 'Today, 09:00')),
      el('div', { class: 'version-preview' }, el('pre', { class: 'version-text' }, 'Line one\nLine two'))),
    el('div', { class: 'tag-edit' }, el('div', { class: 'row' }, icon('tag', 18), el('span', { class: 'grow' }, 'garden'))),
    el('div', { class: 'banner' }, icon('people'), el('div', {}, el('b', {}, 'Grace'), ' shared the note "Plans" with you (you can edit).'),
      el('div', { class: 'banner-actions' }, el('button', { type: 'button', class: 'btn ghost sm' }, 'Decline'), el('button', { type: 'button', class: 'btn sm' }, 'Accept'))),
    el('div', { class: 'cards rows' }, card({ title: 'In a list', text: 'One column.', chips: [el('span', { class: 'chip' }, icon('clock', 14), 'Tomorrow, 09:00')] })),
    el('div', { class: 'card-files' }, el('span', { class: 'chip' }, icon('file', 14), 'plan.pdf')),
    el('div', { class: 'menu-sample' },
      el('div', { class: 'tags-box' }, el('div', { class: 'menu-title' }, 'Tags'), el('input', { class: 'input', placeholder: 'Add a tag' }),
        el('div', { class: 'tag-list' }, el('label', { class: 'check-row' }, el('input', { type: 'checkbox', checked: true }), el('span', {}, 'garden')))),
      el('div', { class: 'reminder-box' }, el('div', { class: 'menu-title' }, 'Remind me'), el('button', { type: 'button', class: 'menu-item' }, icon('clock', 18), el('span', {}, 'Later today'), el('span', { class: 'muted small' }, 'Today, 18:00')))),
    el('img', { class: 'viewer-img', alt: 'plan', src: './img/icon-512.png' }),
    el('iframe', { class: 'viewer-frame', title: 'plan.pdf' }),
    el('div', { class: 'signin' }, el('div', { class: 'signin-card' },
      el('img', { class: 'logo light-only', src: './img/tessik-notes-light.svg', alt: 'Tessik Notes' }),
      el('img', { class: 'logo dark-only', src: './img/tessik-notes-dark.svg', alt: 'Tessik Notes' }),
      el('h1', {}, 'Welcome'), el('button', { type: 'button', class: 'btn big' }, 'Sign in with Tessik ID'))))
}

function main () {
  return el('main', { class: 'main' },
    el('div', { class: 'banner top-banner' }, icon('signout'), el('div', {}, "You've been signed out on this device."), el('button', { type: 'button', class: 'btn sm' }, 'Sign in')),
    el('div', { class: 'composer' }, el('button', { type: 'button', class: 'composer-main' }, 'Take a note…'),
      iconBtn('checks', 'New checklist', noop), iconBtn('image', 'New note with an image', noop)),
    el('div', { class: 'main-head' }, el('h1', { class: 'view-title' }, 'Notes'), el('div', { class: 'head-actions' }, iconBtn('more', 'Notebook options', noop))),
    el('p', { class: 'muted small hint' }, '3 notes found.'),
    el('h2', { class: 'section' }, 'Pinned'),
    el('div', { class: 'cards grid' },
      card({ title: 'Crème Brûlée', text: 'Sugar, cream, vanilla.\nBake slowly.', pinned: true, chips: [el('a', { class: 'chip', href: '#/tag/food' }, icon('tag', 14), 'food')] }),
      card({ colour: 'red', title: 'Łódź trip', items: [['Tickets', 0], ['Hotel', 1]] }),
      card({ colour: 'teal', title: 'Garden', text: 'Plant the tulips.', img: true }),
      card({ colour: 'yellow', title: 'Ideas', text: 'A longer note that wraps over more than one line of the card.' })),
    el('div', { class: 'empty' }, icon('bulb', 72), el('p', {}, 'Notes you add appear here.')),
    gallery())
}

/** Builds the fixture into #app; the boot placeholder stays on the page for the motion tests. */
function build () {
  const boot = document.querySelector('.boot')
  boot.classList.add('fixture-boot')
  kit.clear(document.getElementById('app'), topbar(), el('div', { class: 'body' }, sidebar(), el('div', { class: 'scrim' }), main()))
  document.body.append(boot)
}

/** The editor panel's structure, opened on demand. */
function openPanel (colour = 'default') {
  const panel = el('div', { class: 'editor-panel', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Note' },
    el('div', { class: 'editor-backdrop', onclick: () => { panel.remove(); document.body.classList.remove('editing') } }),
    el('div', { class: 'editor-card', 'data-colour': colour },
      el('div', { class: 'ed-head' }, el('textarea', { class: 'ed-title', rows: 1, 'aria-label': 'Title' }, 'Crème Brûlée'),
        el('div', { class: 'presence' }, el('span', { class: 'avatar sm here' }, 'GH')), iconBtn('pin', 'Pin', noop, { class: 'pin-btn' })),
      el('div', { class: 'fmt-bar', role: 'toolbar', 'aria-label': 'Formatting' }, iconBtn('bold', 'Bold', noop, { class: 'on' }), el('span', { class: 'sep' }), iconBtn('italic', 'Italic', noop)),
      el('div', { class: 'ed-body' }, el('div', { class: 'prose' }, el('div', { class: 'ProseMirror' }, el('p', {}, 'Łódź, ', el('mark', {}, 'Crème'), ' ',
        el('span', { class: 'collaboration-carets__caret', style: 'border-color: #e0a800' }, el('div', { class: 'collaboration-carets__label', style: 'background-color: #e0a800' }, 'Grace')))))),
      el('div', { class: 'list-files' }),
      el('div', { class: 'ed-meta' }, el('span', { class: 'chip' }, icon('book', 14), 'Garden'), el('span', { class: 'edited muted small' }, 'Edited Today, 09:00')),
      el('div', { class: 'ed-foot' }, el('div', { class: 'ed-tools' }, iconBtn('palette', 'Colour', noop, { class: 'sm' })), el('button', { type: 'button', class: 'btn ghost' }, 'Close'))))
  document.body.append(panel)
  document.body.classList.add('editing')
  return panel
}

build()
window.kit = kit
window.fixture = { openPanel }
document.documentElement.dataset.ready = 'true'
