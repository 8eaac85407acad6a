// How many messages of one conversation a window keeps, the newest ones: a peer that floods the
// chat cannot grow the page without bound.
export const CHAT_HISTORY = 200;
