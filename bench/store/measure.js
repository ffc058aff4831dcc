// Timing helpers: the candidate and its baseline run interleaved in the same process, so noise
// on a busy machine falls on both, and what counts is the ratio of their medians.

const median = values => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

/**
 * Times `candidate` against `baseline`, `rounds` times each, alternating which goes first. The
 * ratio is the median of the rounds' own ratios: the two runs of a round sit side by side in
 * time, so a burst of load elsewhere on the machine falls on both.
 * @param {{ baseline: () => unknown, candidate: () => unknown, rounds?: number, warmup?: number }} options
 * @returns {Promise<{ baselineMs: number, candidateMs: number, ratio: number }>}
 */
export async function compare ({ baseline, candidate, rounds = 15, warmup = 3 }) {
  const timed = async fn => {
    const started = performance.now()
    await fn()
    return performance.now() - started
  }
  for (let i = 0; i < warmup; i++) {
    await baseline()
    await candidate()
  }
  const baselineTimes = []
  const candidateTimes = []
  const ratios = []
  for (let i = 0; i < rounds; i++) {
    let baselineMs
    let candidateMs
    if (i % 2 === 0) {
      baselineMs = await timed(baseline)
      candidateMs = await timed(candidate)
    } else {
      candidateMs = await timed(candidate)
      baselineMs = await timed(baseline)
    }
    baselineTimes.push(baselineMs)
    candidateTimes.push(candidateMs)
    ratios.push(candidateMs / baselineMs)
  }
  return { baselineMs: median(baselineTimes), candidateMs: median(candidateTimes), ratio: median(ratios) }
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
