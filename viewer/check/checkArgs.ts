// The command line the browser checks share: --out DIR, --root DIR (what the page server serves,
// the repository by default), --chromium PATH, options of the check's own, and NAME=PATH inputs.

export interface CheckArgs {
  out: string;
  root: string;
  chromiumPath?: string;
  inputs: [string, string][];
}

/** `own`: the check's own options, each given its value. Throws `usage` when --out or every input is missing. */
export function parseCheckArgs(argv: string[], usage: string, own: Record<string, (value: string) => void> = {}): CheckArgs {
  const args: CheckArgs = { out: '', root: '', inputs: [] };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    if (arg === '--out') args.out = argv[++i];
    else if (arg === '--root') args.root = argv[++i];
    else if (arg === '--chromium') args.chromiumPath = argv[++i];
    else if (own[arg]) own[arg](argv[++i] ?? '');
    else if (arg.includes('=')) args.inputs.push([arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)]);
    else throw new Error(`unknown argument "${arg}"`);
  }
  if (!args.out || args.inputs.length === 0) throw new Error(`usage: ${usage}`);
  return args;
}
