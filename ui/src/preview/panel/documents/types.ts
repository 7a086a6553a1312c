export interface DocumentViewProps {
  path: string;
  /** The file's text, for the views the panel reads for (CSV). */
  content?: string;
}
