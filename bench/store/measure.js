// Timing helpers: the candidate and its baseline run interleaved in the same process, so noise
// on a busy machine falls on both, and what counts is the ratio of their medians.

const median = values => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

/**
 * Times `candidate` against `baseline`, `rounds` times each, alternating which goes first.
 * @param {{ baseline: () => unknown, candidate: () => unknown, rounds?: number, warmup?: number }} options
 * @returns {Promise<{ baselineMs: number, candidateMs: number, ratio: number }>}
 */
export async function compare ({ baseline, candidate, rounds = 15, warmup = 3 }) {
  const times = { baseline: [], candidate: [] }
  const timeOne = async (name, fn) => {
    const started = performance.now()
    await fn()
    times[name].push(performance.now() - started)
  }
  for (let i = 0; i < warmup; i++) {
    await baseline()
    await candidate()
  }
  for (let i = 0; i < rounds; i++) {
    if (i % 2 === 0) {
      await timeOne('baseline', baseline)
      await timeOne('candidate', candidate)
    } else {
      await timeOne('candidate', candidate)
      await timeOne('baseline', baseline)
    }
  }
  const baselineMs = median(times.baseline)
  const candidateMs = median(times.candidate)
  return { baselineMs, candidateMs, ratio: candidateMs / baselineMs }
}

/**
 * Prints one result line and says whether it is within its target.
 * @param {string} name
 * @param {{ baselineMs: number, candidateMs: number, ratio: number }} result
 * @param {number} target the largest acceptable ratio
 */
export function report (name, result, target) {
  const within = result.ratio <= target
  console.log(
    `${name.padEnd(52)} ${result.candidateMs.toFixed(2).padStart(9)} ms vs ` +
    `${result.baselineMs.toFixed(2).padStart(9)} ms  ratio ${result.ratio.toFixed(2)} ` +
    `(target ${target}x) ${within ? 'ok' : 'OVER'}`
  )
  return within
}

/** A seeded generator of words, so every run measures the same data. */
export function wordSource (seed = 1) {
  let state = seed >>> 0
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0
    return state / 2 ** 32
  }
  const syllables = ['ka', 'lo', 'mi', 'ne', 'ru', 'sa', 'to', 'vi', 'ze', 'ba', 'do', 'fe', 'gu', 'hi', 'jo']
  const word = () => {
    let text = ''
    for (let n = 1 + Math.floor(next() * 4); n > 0; n--) text += syllables[Math.floor(next() * syllables.length)]
    return text
  }
  const words = count => Array.from({ length: count }, word).join(' ')
  return { next, word, words }
}
