// The note store's public face. Attachments (files.js) are left out on purpose: they load as a
// module of their own, on first use.

export { notesById, notebooksById, currentUser, setCurrentUser } from './model.js'
export { openStore, deleteStore, loadAll, loadFirst, wholeStore, wholeStoreLoaded } from './lifecycle.js'
export {
  storeOrThrow, getAllNotes, getNewestNotes, getAllNotebooks, putNote, deleteNoteRecord, putNotebook,
  deleteNotebookRecord, getFile, putFile, getAllFiles, deleteFilesOfNote, getKv, putKv, moveNoteRecord
} from './db.js'
export { SAVE_DELAY, saveTimers, scheduleSave, flushSaves } from './saves.js'
export { emitChange, onStoreChange, setLocalChangeHook, storeGeneration } from './changes.js'
export { fieldValue, hasEntries, nextStamp, mergeFields, newRegister } from './registers.js'
export {
  newId, newNoteRecord, newNotebookRecord, newAttachmentRecord, newNotePreview, emptyPreview,
  emptyStateVector
} from './records.js'
export {
  setSharedField, setUserField, setNotebookField, createNote, createNotebook, deleteNoteLocally
} from './writers.js'
export {
  remoteOrigin, emptyDocState, openDocs, openDoc, releaseDoc, transactNote, applyRemoteUpdates,
  previewOfState, onDocReplaced, reloadOpenDoc, withoutEditTime, compactNote, worthCompacting
} from './documents.js'
export { repairAcked, setAside, stateReadable, storeSetAside } from './repair.js'
export { REFETCH_KEY, SET_ASIDE_PREFIX } from './db.js'
export { MAX_CHECKLIST_ITEMS, MAX_NOTE_BYTES, MAX_SYNC_BODY } from './limits.js'
export { mergeStateVectors, decodeVectorMap, stateVectorOf } from './statevector.js'
export { heldBytes } from './bytes.js'
export { computePreview, holdsMoreBlocksThan, holdsMoreRunsThan, nestsDeeperThan, normaliseForSearch } from './preview.js'
export { isSoundRegister, soundPeople, soundRegisters, soundRole } from './checks.js'
export {
  queryNotes, narrowSearch, searchTerms, allTags, sortedNotebooks, noteTitle, canEdit, isEmptyNote
} from './queries.js'
