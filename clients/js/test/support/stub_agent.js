// A stand-in for ZynKolvarAgent over plain HTTP: it records every request
// target as received and answers through a handler, so the client's
// requests, discovery, queue and answer handling can be checked without
// TLS, a card or the real agent.
import http from 'node:http';

export const ECHO = 'ZYNKolvar497034827;;0123456789ABCDEF0123456789ABCDEF';

/** The raw query parameters of a target, undecoded, in order. */
export function rawParams(target) {
  const q = target.slice(target.indexOf('?') + 1);
  return q.split('&').map((p) => {
    const i = p.indexOf('=');
    return [p.slice(0, i), p.slice(i + 1)];
  });
}

/** Decoded a3.. arguments of a target. */
export function argsOf(target) {
  return rawParams(target).slice(3).map(([, v]) => decodeURIComponent(v));
}

export class StubAgent {
  /**
   * @param {(req: {mode: string, command: string, args: string[], target: string}) => string|Promise<string>|null} handler
   *   answer body; null: hold the request without answering (until close)
   */
  constructor(handler) {
    this.handler = handler;
    this.requests = [];
    this.active = 0;
    this.maxActive = 0;
    this.held = [];
    this.server = http.createServer(async (req, res) => {
      const params = rawParams(req.url);
      const entry = {
        target: req.url,
        mode: params[1]?.[1] ?? '',
        command: params[2]?.[1] ?? '',
        args: argsOf(req.url),
      };
      this.requests.push(entry);
      this.active++;
      this.maxActive = Math.max(this.maxActive, this.active);
      let body;
      try {
        body = await this.handler(entry);
      } catch (e) {
        body = `stub error ${e}`;
      }
      if (body === null) {
        this.held.push(res);
        res.on('close', () => this.active--);
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' });
      res.end(body, () => this.active--);
    });
  }

  commands() {
    return this.requests.map((r) => r.command);
  }

  listen(port = 0) {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', () => resolve((this.port = this.server.address().port)));
    });
  }

  close() {
    for (const res of this.held) res.destroy();
    this.held = [];
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

/** A free TCP port on the loopback that nothing listens on (for now). */
export async function freePort() {
  const s = http.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}
