// Timing helpers: the candidate and its baseline run interleaved in the same process, so noise
// on a busy machine falls on both, and what counts is the ratio of their medians.

const median = values => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

/**
 * Times `candidate` against `baseline`, `rounds` times each, alternating which goes first so
 * that neither always runs in the other's wake. The ratio is that of the two medians.
 * @param {{ baseline: () => unknown, candidate: () => unknown, rounds?: number, warmup?: number }} options
 * @returns {Promise<{ baselineMs: number, candidateMs: number, ratio: number }>}
 */
export async function compare ({ baseline, candidate, rounds = 15, warmup = 3 }) {
  const timed = async fn => {
    // A collection before each run, where the engine allows it, so that neither side pays for
    // the other's garbage.
    if (typeof globalThis.gc === 'function') globalThis.gc()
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
  }
  const baselineMs = median(baselineTimes)
  const candidateMs = median(candidateTimes)
  return { baselineMs, candidateMs, ratio: candidateMs / baselineMs, baselineTimes, candidateTimes }
}

/**
 * Prints one result line and says whether it is within its target.
 * @param {string} name
 * @param {{ baselineMs: number, candidateMs: number, ratio: number }} result
 * @param {number} target the largest acceptable ratio
 * @param {boolean} [verbose] also print every timed run
 */
export function report (name, result, target, verbose = false) {
  const within = result.ratio <= target
  console.log(
    `${name.padEnd(52)} ${result.candidateMs.toFixed(2).padStart(9)} ms vs ` +
    `${result.baselineMs.toFixed(2).padStart(9)} ms  ratio ${result.ratio.toFixed(2)} ` +
    `(target ${target}x) ${within ? 'ok' : 'OVER'}`
  )
  if (verbose) {
    const rounded = times => times.map(time => time.toFixed(1)).join(' ')
    console.log(`  baseline  ${rounded(result.baselineTimes)}\n  candidate ${rounded(result.candidateTimes)}`)
  }
  return within
}

/**
 * A seeded source of text: words from a vocabulary of 4,000 made-up words, drawn with Zipf-like
 * frequencies as in real prose, so that searches meet words that are common, middling or rare.
 * A few syllables carry accents, so normalising for search has real work to do.
 */
export function wordSource (seed = 1) {
  let state = seed >>> 0
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0
    return state / 2 ** 32
  }
  const syllables = [
    'ka', 'lo', 'mi', 'ne', 'ru', 'sa', 'to', 'vi', 'ze', 'ba', 'do', 'fe', 'gu', 'hi', 'jo', 'pa',
    'qui', 'ro', 'su', 'te', 'wa', 'yo', 'bri', 'cla', 'dre', 'fla', 'glo', 'pro', 'sti', 'tra',
    'an', 'el', 'is', 'or', 'um', 'est', 'ing', 'ter', 'ble', 'ous', 'fé', 'nü'
  ]
  const vocabulary = Array.from({ length: 4000 }, () => {
    let word = ''
    for (let n = 1 + Math.floor(next() * 3); n > 0; n--) word += syllables[Math.floor(next() * syllables.length)]
    return word
  })
  // Rank r is drawn with weight 1 / (r + 10): a long tail, and no word in every note.
  const weights = vocabulary.map((_, rank) => 1 / (rank + 10))
  const total = weights.reduce((sum, weight) => sum + weight, 0)
  const cumulative = []
  weights.reduce((sum, weight) => (cumulative.push((sum + weight) / total), sum + weight), 0)
  const word = () => {
    const target = next()
    let low = 0
    let high = cumulative.length - 1
    while (low < high) {
      const mid = (low + high) >> 1
      if (cumulative[mid] < target) low = mid + 1
      else high = mid
    }
    return vocabulary[low]
  }
  const words = count => Array.from({ length: count }, word).join(' ')
  return { next, word, words, vocabulary }
}
