// A static file server for the pages the browser checks open, on 127.0.0.1 and a free port: the
// files under one folder, and further folders mounted at URL prefixes (recordings kept elsewhere).
// sirv does the serving: byte ranges (a <video> seeks with them), content types and paths that
// cannot leave their folder; nothing is cached, as the checks rewrite files between runs.
import { createServer, Server } from 'node:http';
import { AddressInfo } from 'node:net';
import { resolve } from 'node:path';
import sirv from 'sirv';

export class StaticServer {
  private server: Server | null = null;

  /** `mounts`: URL prefix ("/recordings/") to folder. */
  constructor(private readonly root: string, private readonly mounts: Record<string, string> = {}) {}

  async start(): Promise<number> {
    const options = {
      dev: true, etag: false, dotfiles: false,
      setHeaders: (response: { setHeader(name: string, value: string): void }, path: string) => {
        response.setHeader('cache-control', 'no-store');
        // Types sirv's table lacks.
        if (path.endsWith('.mkv')) response.setHeader('content-type', 'video/x-matroska');
        if (path.endsWith('.jsonl')) response.setHeader('content-type', 'application/x-ndjson; charset=utf-8');
      },
    };
    const notFound = { ...options, onNoMatch: (_request: unknown, response: { statusCode: number; end(): void }) => { response.statusCode = 404; response.end(); } };
    const rootHandler = sirv(resolve(this.root), notFound);
    const mounted = Object.entries(this.mounts).map(([prefix, dir]) => [prefix.endsWith('/') ? prefix : `${prefix}/`, sirv(resolve(dir), notFound)] as const);
    this.server = createServer((request, response) => {
      const url = request.url ?? '/';
      for (const [prefix, handler] of mounted) {
        if (url.startsWith(prefix)) {
          request.url = url.slice(prefix.length - 1);
          handler(request, response);
          return;
        }
      }
      rootHandler(request, response);
    });
    await new Promise<void>((done) => this.server?.listen(0, '127.0.0.1', done));
    return (this.server.address() as AddressInfo).port;
  }

  async stop(): Promise<void> {
    // A video keeps its connection open; the checks are done with it.
    this.server?.closeAllConnections();
    await new Promise<void>((done) => (this.server ? this.server.close(() => done()) : done()));
  }
}
