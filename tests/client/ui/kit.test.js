// @vitest-environment happy-dom
// The kit's pure rules in a DOM library; placement, focus and timing run in Chromium
// (browser/kit.browser.test.js).

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { clear, el, icon, iconBtn, iconPaths, initials, ui, when } from '../../../client/ui/kit.js'

describe('el attribute rules', () => {
  const cases = [
    ['null is skipped', 'div', { title: null }, node => expect(node.hasAttribute('title')).toBe(false)],
    ['undefined is skipped', 'div', { title: undefined }, node => expect(node.hasAttribute('title')).toBe(false)],
    ['false is neither attribute nor property', 'input', { type: 'checkbox', checked: false, disabled: false }, node => {
      expect(node.hasAttribute('checked')).toBe(false)
      expect(node.hasAttribute('disabled')).toBe(false)
      expect(node.checked).toBe(false)
    }],
    ['class becomes the class text', 'div', { class: 'btn ghost' }, node => expect(node.className).toBe('btn ghost')],
    ['true is an empty attribute', 'input', { multiple: true, 'data-x': true }, node => {
      expect(node.getAttribute('multiple')).toBe('')
      expect(node.getAttribute('data-x')).toBe('')
    }],
    ['value is a property, not an attribute', 'input', { value: 'typed' }, node => {
      expect(node.value).toBe('typed')
      expect(node.hasAttribute('value')).toBe(false)
    }],
    ['checked true is the property', 'input', { type: 'checkbox', checked: true }, node => {
      expect(node.checked).toBe(true)
      expect(node.hasAttribute('checked')).toBe(false)
    }],
    ['selected is a property', 'option', { selected: true }, node => expect(node.selected).toBe(true)],
    ['a non-text value of a known property is set as property', 'textarea', { rows: 1, tabIndex: 2 }, node => {
      expect(Number(node.rows)).toBe(1)
      // "tabIndex" is a property name only: set as attribute it would stay a stray "tabindex" twin
      expect(node.tabIndex).toBe(2)
    }],
    ['a text value of a known property is an attribute', 'div', { title: 'Hello' }, node => expect(node.getAttribute('title')).toBe('Hello')],
    ['hyphenated keys are attributes turned into text', 'div', { 'aria-label': 'A', 'data-colour': 'red', tabindex: 0 }, node => {
      expect(node.getAttribute('aria-label')).toBe('A')
      expect(node.getAttribute('data-colour')).toBe('red')
      expect(node.getAttribute('tabindex')).toBe('0')
    }],
    ['an unknown key with a number is an attribute', 'input', { maxlength: 60 }, node => expect(node.getAttribute('maxlength')).toBe('60')],
    ['an "on" key with a text is an attribute-like value, not a listener', 'div', { only: 'x' }, node => expect(node.getAttribute('only')).toBe('x')]
  ]
  it.each(cases)('%s', (_name, tag, attrs, check) => check(el(tag, attrs)))

  it('adds "on" functions as listeners named by the rest of the key in lower case', () => {
    const seen = []
    const node = el('form', { onclick: () => seen.push('click'), onKeyDown: () => seen.push('keydown'), onsubmit: e => { e.preventDefault(); seen.push('submit') } })
    node.dispatchEvent(new Event('click'))
    node.dispatchEvent(new Event('keydown'))
    node.dispatchEvent(new Event('submit', { cancelable: true }))
    expect(seen).toEqual(['click', 'keydown', 'submit'])
    expect(node.hasAttribute('onclick')).toBe(false)
  })

  it('refuses the keys that would write markup, whatever the value', () => {
    for (const key of ['innerHTML', 'outerHTML', 'srcdoc', 'srcDoc', 'innerhtml']) {
      const holder = document.createElement('div')
      expect(() => holder.appendChild(el('div', { [key]: '<img src=x onerror=alert(1)>' }))).toThrow(/refused/)
      expect(() => el('iframe', { [key]: { toString: () => '<img src=x>' } })).toThrow(/refused/)
      expect(holder.querySelector('img')).toBeNull()
    }
  })
})

describe('children', () => {
  it('flattens nested lists in order, skips null and false, keeps numbers and the empty text', () => {
    const node = el('p', {}, ['a', [null, 'b', [false, 3]], ''], undefined, el('b', {}, 'c'))
    expect(Array.from(node.childNodes, n => [n.nodeType, n.textContent])).toEqual([
      [3, 'a'], [3, 'b'], [3, '3'], [3, ''], [1, 'c']
    ])
  })

  it('clear replaces the children by the same rule and returns the element', () => {
    const node = el('ul', {}, el('li', {}, 'old'))
    expect(clear(node, [el('li', {}, 'new'), false, 0])).toBe(node)
    expect(Array.from(node.childNodes, n => n.textContent)).toEqual(['new', '0'])
    expect(clear(node).childNodes.length).toBe(0)
  })

  it('puts markup-looking text in as text everywhere it takes text', () => {
    const hostile = '<img src=x onerror="window.hit=1">'
    const node = el('div', { title: hostile }, hostile, [hostile])
    clear(el('div'), hostile)
    expect(node.querySelector('img')).toBeNull()
    expect(node.textContent).toBe(hostile + hostile)
    expect(iconBtn('plus', hostile, null).querySelector('img')).toBeNull()
  })
})

describe('icon', () => {
  it('draws a stroked path in a 24 box at the asked size', () => {
    const svg = icon('menu', 18)
    expect(svg.namespaceURI).toBe('http://www.w3.org/2000/svg')
    expect([svg.getAttribute('viewBox'), svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('aria-hidden'), svg.getAttribute('class')])
      .toEqual(['0 0 24 24', '18', '18', 'true', 'icon'])
    const path = svg.querySelector('path')
    expect(path.getAttribute('d')).toBe('M4 6h16M4 12h16M4 18h16')
    expect(['fill', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin'].map(a => path.getAttribute(a)))
      .toEqual(['none', 'currentColor', '2', 'round', 'round'])
    expect(icon('plus').getAttribute('width')).toBe('20')
  })

  it.each(['nope', 'toString', '__proto__', ''])('an unknown name (%j) draws "note"', name => {
    expect(icon(name).querySelector('path').getAttribute('d')).toBe(iconPaths.note)
  })

  it('has the 63 names the screens use, each one path of line commands', () => {
    const names = ['menu', 'search', 'sync', 'cloudOk', 'cloudOff', 'grid', 'rows', 'bulb', 'bell', 'book', 'people', 'tag',
      'archive', 'bin', 'plus', 'edit', 'settings', 'signout', 'close', 'more', 'pin', 'unarchive', 'restore', 'palette',
      'note', 'checks', 'copy', 'history', 'download', 'upload', 'eye', 'clock', 'check', 'image', 'file', 'mail', 'folder',
      'sun', 'undo', 'redo', 'h1', 'h2', 'bold', 'italic', 'underline', 'strike', 'highlight', 'bullets', 'numbers', 'quote',
      'code', 'table', 'rule', 'link', 'attach', 'drag', 'next', 'down', 'list', 'share', 'back', 'indent', 'outdent']
    expect(Object.keys(iconPaths).sort()).toEqual([...names].sort())
    for (const d of Object.values(iconPaths)) expect(d).toMatch(/^M[-0-9.,\sMmLlHhVvAaCcSsZz]+$/)
    expect(iconPaths.more).toBe('M12 5h.01M12 12h.01M12 19h.01')
    expect(iconPaths.drag.match(/h\.01/g)).toHaveLength(6)
  })
})

describe('iconBtn', () => {
  it('is a titled button of class "ibtn" plus the option class, other options as attributes', () => {
    let clicks = 0
    const button = iconBtn('pin', 'Pin', () => clicks++, { class: 'card-pin sm', 'aria-pressed': 'true', disabled: false })
    expect([button.type, button.className, button.title, button.getAttribute('aria-label'), button.getAttribute('aria-pressed')])
      .toEqual(['button', 'ibtn card-pin sm', 'Pin', 'Pin', 'true'])
    expect(button.hasAttribute('disabled')).toBe(false)
    expect(button.children).toHaveLength(1)
    expect(button.firstElementChild.getAttribute('width')).toBe('20')
    button.click()
    expect(clicks).toBe(1)
    expect(iconBtn('menu', 'Menu', null).className).toBe('ibtn ')
  })
})

describe('when', () => {
  // Local time of the test machine; the dates are built in local time so the table holds anywhere.
  const NOW = new Date(2026, 5, 15, 12, 0)
  beforeEach(() => { vi.useFakeTimers(); vi.setSystemTime(NOW) })
  afterEach(() => vi.useRealTimers())

  const cases = [
    ['earlier today', new Date(2026, 5, 15, 8, 5).getTime(), 'Today, 08:05'],
    ['later today', new Date(2026, 5, 15, 23, 59).toISOString(), 'Today, 23:59'],
    ['midnight today', new Date(2026, 5, 15, 0, 0).getTime(), 'Today, 00:00'],
    ['tomorrow', new Date(2026, 5, 16, 9, 30).getTime(), 'Tomorrow, 09:30'],
    ['midnight tomorrow', new Date(2026, 5, 16, 0, 0).getTime(), 'Tomorrow, 00:00'],
    ['yesterday is a date', new Date(2026, 5, 14, 14, 30).getTime(), '14 Jun, 14:30'],
    ['the day after tomorrow', new Date(2026, 5, 17, 7, 0).getTime(), '17 Jun, 07:00'],
    ['this year', new Date(2026, 2, 5, 14, 30).getTime(), '5 Mar, 14:30'],
    ['another year', new Date(2027, 2, 5, 14, 30).getTime(), '5 Mar 2027, 14:30'],
    ['a past year', new Date(2019, 11, 31, 23, 0).getTime(), '31 Dec 2019, 23:00'],
    ['unreadable', 'not a time', '']
  ]
  it.each(cases)('%s', (_name, moment, text) => expect(when(moment)).toBe(text))

  it('says "Tomorrow" for a moment 23 hours ahead on the next calendar day', () => {
    vi.setSystemTime(new Date(2026, 5, 15, 20, 0))
    expect(when(Date.now() + 23 * 3600000)).toBe('Tomorrow, 19:00')
  })
})

describe('initials', () => {
  const cases = [
    ['two words', ['ada lovelace'], 'AL'],
    ['one word', ['Ada'], 'A'],
    ['three words with stray blanks', ['  grace   brewster\thopper '], 'GB'],
    ['empty name, the fallback', ['', 'ada@example.org'], 'A'],
    ['blank name, the fallback', ['   ', 'bob@example.org'], 'B'],
    ['missing name, the fallback', [undefined, 'zoe'], 'Z'],
    ['nothing at all', ['', ''], '?'],
    ['no arguments but a null', [null], '?']
  ]
  it.each(cases)('%s', (_name, args, text) => expect(initials(...args)).toBe(text))
})

describe('namespace object', () => {
  it('holds the twelve helpers', () => {
    expect(Object.keys(ui).sort()).toEqual(['clear', 'closeMenu', 'confirmBox', 'dialog', 'el', 'icon', 'iconBtn',
      'initials', 'menu', 'promptBox', 'toast', 'when'])
    expect(ui.el).toBe(el)
  })
})
