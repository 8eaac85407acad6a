// The JSON forms of the remote input events.
export const mouseMove = ({ x, y }) => ({ MouseMove: { x, y } });
export const mouseButton = (button, down) => ({ MouseButton: { button, down } });
export const wheel = (dx, dy) => ({ Wheel: { dx, dy } });
export const key = (code, down) => ({ Key: { code, down } });
export const text = (value) => ({ Text: { text: value } });
export const RELEASE_ALL = "ReleaseAll";
export const SECURE_ATTENTION = "SecureAttention";
