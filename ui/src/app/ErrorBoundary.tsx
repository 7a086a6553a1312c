import { Component, type ErrorInfo, type ReactNode } from "react";
import { getMessages } from "../settings";
import { Button } from "../components/Button";

interface BoundaryState {
  error: Error | null;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error ?? ""));

export interface ErrorBoundaryProps {
  children: ReactNode;
  /** Shown instead of the standard retry view. */
  fallback?: ReactNode;
  onError?: (error: Error, info: ErrorInfo) => void;
}

/** Catches render errors of the tree below and offers to render it again. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, BoundaryState> {
  state: BoundaryState = { error: null };

  static getDerivedStateFromError(error: Error): BoundaryState {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("[ErrorBoundary] Caught render error:", error, info.componentStack);
    this.props.onError?.(error, info);
  }

  private retry = () => this.setState({ error: null });

  render() {
    if (!this.state.error) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    const t = getMessages();
    const message = messageOf(this.state.error).slice(0, 100) || t.errorBoundary.unknownError;
    return (
      <div data-testid="render-error" role="alert" className="flex h-full min-h-40 flex-col items-center justify-center gap-3 p-8 text-center">
        <div className="text-[15px] font-semibold text-tarvolen-text-primary">{t.errorBoundary.renderError}</div>
        <div className="max-w-md break-words text-[13px] text-tarvolen-text-tertiary">{message}</div>
        <Button variant="outline" size="sm" onClick={this.retry}>
          {t.common.retry}
        </Button>
      </div>
    );
  }
}

/** Wraps one message of the message list: a failing message shows a note in its place only. */
export class MessageErrorBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  state: BoundaryState = { error: null };

  static getDerivedStateFromError(error: Error): BoundaryState {
    return { error };
  }

  componentDidCatch(error: Error): void {
    console.error("[MessageErrorBoundary] Message render failed:", messageOf(error));
  }

  render() {
    if (!this.state.error) return this.props.children;
    const t = getMessages();
    return (
      <div role="alert" className="flex items-center gap-3 rounded-lg bg-tarvolen-bg-muted px-3 py-2 text-[13px] text-tarvolen-text-tertiary">
        <span>{t.errorBoundary.messageError}</span>
        <Button variant="link" size="xs" onClick={() => this.setState({ error: null })}>
          {t.common.retry}
        </Button>
      </div>
    );
  }
}

/**
 * Wraps one turn of the chat: a turn whose records cannot be drawn (an
 * imported file, an older version's data) shows a short note in its place,
 * and the rest of the conversation stays.
 */
export class TurnErrorBoundary extends Component<{ children: ReactNode; resetKey?: unknown }, BoundaryState> {
  state: BoundaryState = { error: null };

  static getDerivedStateFromError(error: Error): BoundaryState {
    return { error };
  }

  // New records for the turn get a fresh attempt.
  componentDidUpdate(previous: { resetKey?: unknown }): void {
    if (this.state.error && previous.resetKey !== this.props.resetKey) this.setState({ error: null });
  }

  componentDidCatch(error: Error): void {
    console.error("[TurnErrorBoundary] Turn render failed:", messageOf(error));
  }

  render() {
    if (!this.state.error) return this.props.children;
    const t = getMessages();
    return (
      <div
        data-testid="turn-error"
        role="alert"
        className="flex items-center gap-3 rounded-lg border border-dashed border-tarvolen-border px-3 py-2 text-[13px] text-tarvolen-text-tertiary"
      >
        <span>{t.errorBoundary.turnError}</span>
      </div>
    );
  }
}
