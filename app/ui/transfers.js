// The file transfers of one viewer window, updated by the channel's "file" messages.
export class Transfers {
  constructor() {
    this.byId = new Map();
  }

  // Applies one file event and returns the transfer it changed.
  apply(event) {
    let t = this.byId.get(event.id);
    if (!t) {
      t = { id: event.id, name: "", size: 0, done: 0, state: "active", incoming: true, path: null, error: null };
      this.byId.set(event.id, t);
    }
    switch (event.kind) {
      case "started":
        Object.assign(t, { name: event.name, size: event.size, incoming: event.incoming, state: "active" });
        break;
      case "progress":
        Object.assign(t, { done: event.done, size: event.total });
        break;
      case "completed":
        Object.assign(t, { done: t.size, path: event.path ?? null, state: "done" });
        break;
      case "failed":
        Object.assign(t, { state: "failed", error: event.error });
        if (event.name) t.name = event.name;
        break;
      default:
        break;
    }
    return t;
  }

  get size() {
    return this.byId.size;
  }

  newestFirst() {
    return [...this.byId.values()].reverse();
  }

  // The most recent received file that has a local path.
  lastReceivedPath() {
    return this.newestFirst().find((t) => t.incoming && t.path)?.path ?? null;
  }
}

export function percent(t) {
  return t.size > 0 ? Math.round((t.done * 100) / t.size) : 0;
}
