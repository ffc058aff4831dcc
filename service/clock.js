// The service's clock: real time, shifted when a test moves it (test controls only).

/** Makes a clock; `now` is milliseconds since the epoch. */
export function createClock () {
  let offset = 0
  return {
    now: () => Date.now() + offset,
    set: ms => { offset = ms - Date.now() },
    advance: ms => { offset += ms },
  }
}
