// The client's modules import one another without a circle, and never statically up a floor: a
// lower module reaches a higher one only through a door the higher one registers, or through a
// dynamic import.

import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../../client')

function modules (dir) {
  return readdirSync(dir).flatMap(name => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return modules(path)
    return name.endsWith('.js') ? [path] : []
  })
}

/** Static imports and re-exports of one module that name another module of the client. */
function staticImports (path) {
  const text = readFileSync(path, 'utf8')
  const found = []
  for (const match of text.matchAll(/^\s*(?:import|export)\s[^'"]*?from\s+['"](\.[^'"]+)['"]/gm)) {
    found.push(resolve(dirname(path), match[1]))
  }
  for (const match of text.matchAll(/^\s*import\s+['"](\.[^'"]+\.js)['"]/gm)) {
    found.push(resolve(dirname(path), match[1]))
  }
  return found.filter(target => target.endsWith('.js'))
}

/** Every circle of the graph, each as the list of modules along it. */
function circles (graph) {
  const state = new Map()
  const stack = []
  const found = []
  const visit = node => {
    state.set(node, 'open')
    stack.push(node)
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') found.push(stack.slice(stack.indexOf(next)).concat(next))
      else if (!state.has(next)) visit(next)
    }
    stack.pop()
    state.set(node, 'done')
  }
  for (const node of graph.keys()) if (!state.has(node)) visit(node)
  return found
}

// Bottom to top. The UI kit and the pieces the editor builds on share ui/ with the screens, so
// ui/ is split by module; every other folder is one floor.
const FLOORS = [
  ['platform/', 'keys.js', 'sw.js', 'cookie-notice/'],
  ['store/'],
  ['sync/'],
  ['ui/kit.js', 'ui/doors.js', 'ui/routes.js', 'ui/state.js', 'ui/colours.js', 'ui/tags.js', 'ui/menus.js', 'ui/whole.js'],
  ['editor/'],
  ['ui/'],
  ['reminders/', 'sharing/', 'history/', 'import/', 'export/', 'settings/'],
  ['bridge/', 'main.js']
]

/** The floor of a module, by its path under client/; the longest matching entry wins. */
function floorOf (name) {
  let best = { floor: -1, length: -1 }
  FLOORS.forEach((entries, floor) => {
    for (const entry of entries) {
      const matches = entry.endsWith('/') ? name.startsWith(entry) : name === entry
      if (matches && entry.length > best.length) best = { floor, length: entry.length }
    }
  })
  return best.floor
}

/** Every static import that reaches a higher floor, as "from → to". */
function upward (graph) {
  const found = []
  for (const [from, targets] of graph) {
    for (const to of targets) if (floorOf(to) > floorOf(from)) found.push(`${from} → ${to}`)
  }
  return found
}

describe('client module floors', () => {
  const named = () => new Map(modules(root).map(path => [
    relative(root, path), staticImports(path).map(target => relative(root, target))
  ]))

  it('places every module on a floor', () => {
    expect([...named().keys()].filter(name => floorOf(name) < 0)).toEqual([])
  })

  it('has no static import up a floor', () => {
    expect(upward(named())).toEqual([])
  })

  it('reaches the editor from ui/ only through its doors', () => {
    const found = [...named()].filter(([from]) => from.startsWith('ui/'))
      .flatMap(([from, targets]) => targets.filter(to => to.startsWith('editor/')).map(to => `${from} → ${to}`))
    expect(found).toEqual([])
  })

  it('finds an import up a floor', () => {
    expect(upward(new Map([['store/db.js', ['sync/api.js', 'keys.js']], ['ui/kit.js', ['ui/views.js']]])))
      .toEqual(['store/db.js → sync/api.js', 'ui/kit.js → ui/views.js'])
  })

  it('has no circle of static imports', () => {
    const graph = new Map(modules(root).map(path => [path, staticImports(path)]))
    const named = circles(graph).map(circle => circle.map(path => relative(root, path)).join(' → '))
    expect(named).toEqual([])
  })

  it('finds a circle when there is one', () => {
    const graph = new Map([['a', ['b']], ['b', ['c']], ['c', ['a']], ['d', ['a']]])
    expect(circles(graph)).toEqual([['a', 'b', 'c', 'a']])
  })
})
