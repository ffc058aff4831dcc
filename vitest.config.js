import { defineConfig } from 'vitest/config'

// One runner for the client logic, the client-in-a-browser tests and the stand-in service.
export default defineConfig({
  test: {
    include: ['tests/client/**/*.test.js', 'tests/service/**/*.test.js'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 120000,
  },
})
