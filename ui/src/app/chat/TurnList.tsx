// The column's turns as a windowed list: only the turns in and near the
// visible part are in the page, each measured once drawn, so a conversation
// of thousands of messages costs what a screenful costs. Positions of turns
// not drawn yet are estimated from their text; when a turn above the view is
// drawn and measured, the view is moved by the difference, so what the user
// reads stays where it is.

import { elementScroll, useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useLayoutEffect, useMemo, useRef } from "react";
import { messageText } from "../../conversations/records";
import { MessageList } from "./MessageList";
import type { Turn } from "./turns";

const GAP_PX = 24;
const PADDING_TOP_PX = 24;
const PADDING_BOTTOM_PX = 32;
/** Turns drawn beyond each edge of the view, so a short scroll shows them at once. */
const OVERSCAN = 3;

// A turn's height guessed from its text: the column holds about 85
// characters a line of 28 px; each message adds its frame and actions.
const CHARS_PER_LINE = 85;
const LINE_PX = 28;
const MESSAGE_PX = 64;

/** The height a turn will probably take, before it is drawn. */
function estimateTurnHeight(turn: Turn): number {
  let height = 0;
  for (const message of turn.messages) {
    const text = messageText(message.content);
    let lines = 0;
    let start = 0;
    for (let at = text.indexOf("\n"); ; at = text.indexOf("\n", start)) {
      const end = at === -1 ? text.length : at;
      lines += Math.max(1, Math.ceil((end - start) / CHARS_PER_LINE));
      if (at === -1) break;
      start = at + 1;
    }
    height += MESSAGE_PX + lines * LINE_PX + (message.toolCalls?.length ? 48 : 0);
  }
  return Math.max(80, height);
}

export interface TurnListProps {
  turns: readonly Turn[];
  /** The scrolling column. */
  column: HTMLElement;
  /** Runs a scroll the list makes to keep content in place, so that it is not taken for the user's. */
  ownScroll(move: () => void): void;
}

export function TurnList({ turns, column, ownScroll }: TurnListProps) {
  const keys = turns.map((turn) => turn.key).join("\n");
  const latest = useRef(turns);
  latest.current = turns;
  // A new function only when the keys change, which makes the list place its turns again.
  const getItemKey = useMemo(() => (index: number) => latest.current[index].key, [keys]);
  const estimateSize = useCallback((index: number) => estimateTurnHeight(latest.current[index]), []);

  // Opened at its newest turns: before the list reads the column's position, the
  // column is put at the end of the estimated height, so the first turns drawn
  // are the last ones, not the first.
  useLayoutEffect(() => {
    column.scrollTop = column.scrollHeight;
  }, [column]);

  const virtualizer = useVirtualizer<HTMLElement, HTMLDivElement>({
    count: turns.length,
    getScrollElement: () => column,
    estimateSize,
    getItemKey,
    overscan: OVERSCAN,
    gap: GAP_PX,
    paddingStart: PADDING_TOP_PX,
    paddingEnd: PADDING_BOTTOM_PX,
    initialRect: { width: column.clientWidth, height: column.clientHeight || window.innerHeight },
    scrollToFn: (offset, options, instance) => ownScroll(() => elementScroll(offset, options, instance)),
    initialOffset: () => {
      let total = PADDING_TOP_PX + PADDING_BOTTOM_PX + Math.max(0, turns.length - 1) * GAP_PX;
      for (const turn of turns) total += estimateTurnHeight(turn);
      return Math.max(0, total - (column.clientHeight || window.innerHeight));
    },
  });

  const items = virtualizer.getVirtualItems();
  return (
    <div data-testid="turn-list" className="relative mx-auto w-full max-w-[760px]" style={{ height: virtualizer.getTotalSize() }}>
      {items.map((item) => {
        const turn = turns[item.index];
        return (
          <div
            key={item.key}
            data-index={item.index}
            ref={virtualizer.measureElement}
            className="absolute top-0 left-0 w-full px-6"
            style={{ transform: `translateY(${item.start}px)` }}
          >
            <MessageList messages={turn.messages} isLastTurn={item.index === turns.length - 1} />
          </div>
        );
      })}
    </div>
  );
}
