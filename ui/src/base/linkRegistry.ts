// The modules of the interface were built apart and reach each other through
// link objects: each link has a stand-in until the module behind it connects.
// One registry per link object holds what is connected now.

export interface LinkRegistry<T> {
  /** Connects (or replaces) some of the links. */
  connect(part: Partial<T>): void;
  /** The links in force now. */
  current(): T;
  /** Puts every link back to its stand-in (tests). */
  reset(): void;
}

export function createLinkRegistry<T extends object>(defaults: () => T): LinkRegistry<T> {
  let links = defaults();
  return {
    connect: (part) => {
      links = { ...links, ...part };
    },
    current: () => links,
    reset: () => {
      links = defaults();
    },
  };
}
