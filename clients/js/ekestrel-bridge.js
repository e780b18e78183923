// SPDX-License-Identifier: Apache-2.0
// The JavaScript client of ekestrel-bridge: no dependencies, for pages of an allowed origin.
//
//   import { connect } from "./ekestrel-bridge.js";
//   const bridge = connect({ port: 27482 });
//   const card = await bridge.read({ reader: "ACS", verify: true });
//   bridge.on("inserted", (event) => ...);
//   for await (const event of bridge.events()) { ... }

export const DEFAULT_PORT = 27482;

// A refusal or a failed card operation: status is the bridge's status name (for card errors
// the one ekestrel-read prints, such as "SCARD_E_NO_SMARTCARD"), text its explanation.
export class BridgeError extends Error {
  constructor(status, text, httpStatus, action) {
    super(status + ": " + text + (action ? " (" + action + ")" : ""));
    this.name = "BridgeError";
    this.status = status;
    this.text = text;
    this.httpStatus = httpStatus;
    this.action = action;
  }
}

class Bridge {
  constructor(options) {
    this.port = options.port ?? DEFAULT_PORT;
    this.host = options.host ?? "127.0.0.1";
    this.reconnectMs = options.reconnectMs ?? 1000;
    this.base = "http://" + (this.host.includes(":") ? "[" + this.host + "]" : this.host) + ":" + this.port;
    this.listeners = new Map();
    this.socket = null;
    this.closed = false;
    this.retry = null;
  }

  async request(path, init) {
    let answer;
    try {
      answer = await fetch(this.base + path, { credentials: "omit", cache: "no-store", ...init });
    } catch (cause) {
      throw new BridgeError("BRIDGE_UNREACHABLE", "no answer from ekestrel-bridge at " + this.base, 0);
    }
    let body = null;
    try {
      body = await answer.json();
    } catch (cause) {
      throw new BridgeError("BAD_ANSWER", "the bridge's answer is not JSON", answer.status);
    }
    if (!answer.ok) {
      const error = (body && body.error) || {};
      throw new BridgeError(error.status || "HTTP_" + answer.status, error.text || "",
                            answer.status, error.action);
    }
    return body;
  }

  // {version, readers: [{name, cardPresent}], cardPresent}
  status() { return this.request("/v1/status"); }

  // The reader names.
  async readers() { return (await this.request("/v1/readers")).readers; }

  // The card's JSON, as ekestrel-read --json prints it ("authenticity" with verify).
  read({ reader, verify = false } = {}) {
    const body = { verify: Boolean(verify) };
    if (reader !== undefined) body.reader = String(reader);
    return this.request("/v1/read", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body)
    });
  }

  // Calls back on each event of that name ("inserted", "removed", "read", "error",
  // "reader-gone", "service-gone", "service-back"), or on every event of the stream with "*";
  // also "open" and "close" of the stream. Returns a function that ends the subscription.
  on(name, callback) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name).add(callback);
    this.openStream();
    return () => this.listeners.get(name).delete(callback);
  }

  // The events as an async iterator, until close().
  events() {
    const queue = [];
    const waiting = [];
    const off = this.on("*", (event) => {
      if (waiting.length > 0) waiting.shift()({ value: event, done: false });
      else queue.push(event);
    });
    const bridge = this;
    return {
      [Symbol.asyncIterator]() { return this; },
      next() {
        if (queue.length > 0) return Promise.resolve({ value: queue.shift(), done: false });
        if (bridge.closed) return Promise.resolve({ value: undefined, done: true });
        return new Promise((resolve) => waiting.push(resolve));
      },
      return() {
        off();
        while (waiting.length > 0) waiting.shift()({ value: undefined, done: true });
        return Promise.resolve({ value: undefined, done: true });
      }
    };
  }

  emit(name, event) {
    for (const callback of this.listeners.get(name) || []) callback(event);
  }

  // The event stream, opened again after reconnectMs whenever it closes (the bridge restarted).
  openStream() {
    if (this.socket || this.closed) return;
    const socket = new WebSocket(this.base.replace("http:", "ws:") + "/v1/events");
    this.socket = socket;
    socket.onopen = () => this.emit("open", {});
    socket.onmessage = (message) => {
      let event;
      try { event = JSON.parse(message.data); } catch (cause) { return; }
      if (!event || typeof event.event !== "string") return;
      this.emit(event.event, event);
      this.emit("*", event);
    };
    socket.onclose = () => {
      this.socket = null;
      this.emit("close", {});
      if (!this.closed) this.retry = setTimeout(() => this.openStream(), this.reconnectMs);
    };
  }

  close() {
    this.closed = true;
    clearTimeout(this.retry);
    if (this.socket) this.socket.close();
  }
}

export function connect(options = {}) {
  return new Bridge(options);
}
