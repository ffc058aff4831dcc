import os from 'node:os'
import { defineConfig } from 'vitest/config'

// One runner for the client logic, the client-in-a-browser tests and the stand-in service.
// Most files drive a whole Chromium each, so one file per two cores keeps the machine from being
// so crowded that pages stall for a minute.
export default defineConfig({
  test: {
    include: ['tests/client/**/*.test.js', 'tests/service/**/*.test.js'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 120000,
    maxWorkers: Math.max(1, Math.floor(os.availableParallelism() / 2)),
  },
})
