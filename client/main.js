import './stylesheet.css'
import { boot } from './bridge/boot.js'
import { errorScreen } from './bridge/screens.js'

// A start that fails on the way (the store cannot be opened, say) ends on the error screen.
boot().catch(errorScreen)
