import { defineConfig } from 'vitest/config'

// Node 20 lacks Map.groupBy, which the test reporter uses when it prints a failure.
if (typeof Map.groupBy !== 'function') {
  Map.groupBy = (items, keyOf) => {
    const groups = new Map()
    let index = 0
    for (const item of items) {
      const key = keyOf(item, index++)
      if (!groups.has(key)) groups.set(key, [])
      groups.get(key).push(item)
    }
    return groups
  }
}

// One runner for the client logic, the client-in-a-browser tests and the stand-in service.
export default defineConfig({
  test: {
    include: ['tests/client/**/*.test.js', 'tests/service/**/*.test.js'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 120000,
  },
})
