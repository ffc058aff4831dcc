// Doors through which a lower module reaches a higher one without importing it: the higher module
// registers its function at start-up (the app shell its redraws, the editor panel its opening,
// features their entry points) and the lower one calls the door. Until a door is registered it
// does nothing, so a screen tested alone still builds.

/** @typedef {import('../editor/panel.js').EditorOptions} EditorOptions */

const nothing = () => {}

export const doors = {
  /** Redraws the sidebar and the main area. */
  renderAll: nothing,
  /** Redraws the main area. */
  renderMain: nothing,
  /** @type {(id: string, options?: any) => void} opens the note editor panel */
  openEditor: nothing,
  /** @type {() => string | null} the id of the note open in the editor */
  currentEditorNoteId: () => null,
  /** @type {() => Promise<any>} asks for a name and makes a notebook */
  newNotebook: async () => null,
  /**
   * Opens the reminder box of a note; absent until the reminders register it.
   * @type {((anchor: HTMLElement, note: any) => void) | undefined}
   */
  reminderMenu: undefined,
  /** @type {(invite: any) => HTMLElement | null} the banner of one pending invitation */
  inviteBanner: () => null,
  /**
   * Puts the focus, when it is on nothing, on the card shown after (else before) the note's
   * own, else on the view's heading: for a note whose card went while the editor was open.
   * @type {(id: string) => void}
   */
  focusNear: nothing,
}

/**
 * Registers the functions of a higher module; a later registration of the same door wins.
 * @param {Partial<typeof doors> & Record<string, Function>} fns
 */
export function registerDoors (fns) {
  Object.assign(doors, fns)
}
