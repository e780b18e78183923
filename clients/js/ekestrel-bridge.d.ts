// SPDX-License-Identifier: Apache-2.0
// Type declarations of the ekestrel-bridge client.

export declare const DEFAULT_PORT: number;

export declare class BridgeError extends Error {
  /** The bridge's status name, e.g. "SCARD_E_NO_SMARTCARD", "BUSY", "FORBIDDEN_ORIGIN". */
  readonly status: string;
  readonly text: string;
  /** The HTTP status, 0 when the bridge did not answer. */
  readonly httpStatus: number;
  readonly action?: string;
}

/** A card text: UTF-8 as a string, other bytes as hex. */
export type CardText = string | { hex: string };

export interface Card {
  reader: CardText;
  document?: Record<string, CardText>;
  vehicle?: Record<string, CardText>;
  personal?: Record<string, CardText>;
  authenticity?: {
    "1": Record<string, unknown>;
    "2": Record<string, unknown>;
    "3": Record<string, unknown>;
    verdict: "genuine" | "not genuine" | "unverified";
    warning?: string;
  };
  [section: string]: unknown;
}

export interface Status {
  version: string;
  readers: { name: string; cardPresent: boolean }[];
  cardPresent: boolean;
}

export type BridgeEvent =
  | { event: "inserted" | "removed" | "reader-gone"; reader: string }
  | { event: "read"; reader: string; card: Card }
  | { event: "error"; reader: string; error: { status: string; text: string; action?: string } }
  | { event: "service-gone"; status: number; message: string }
  | { event: "service-back"; message: string };

export interface ConnectOptions {
  /** Default 27482. */
  port?: number;
  /** Default "127.0.0.1"; also "localhost" or "::1". */
  host?: string;
  /** Pause before the event stream is opened again, default 1000 ms. */
  reconnectMs?: number;
}

export interface Bridge {
  status(): Promise<Status>;
  readers(): Promise<string[]>;
  read(options?: { reader?: string; verify?: boolean }): Promise<Card>;
  on(name: BridgeEvent["event"] | "*" | "open" | "close",
     callback: (event: BridgeEvent) => void): () => void;
  events(): AsyncIterableIterator<BridgeEvent>;
  close(): void;
}

export declare function connect(options?: ConnectOptions): Bridge;
