import { benchLoadAll } from '../loadall.bench.js'

window.benchLoadAll = benchLoadAll
window.benchReady = true
