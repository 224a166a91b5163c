/**
 * Node.js's Buffer where its declarations (@types/node) are loaded, else the
 * Uint8Array it extends: these declarations need nothing else.
 */
type NodeBuffer = typeof globalThis extends { Buffer: { prototype: infer B } } ? B : Uint8Array;

/** The machine a bin runs on: picks the bundled launcher and the PE machines accepted. */
export type Arch = 'x64' | 'arm64';

/**
 * The texts that close a launcher copy's diagnostics: vop's ('vop'), or
 * texts that name no product ('neutral'): the bin's files are missing or
 * damaged, reinstall the project's packages; a missing program is only named.
 */
export type Flavour = 'vop' | 'neutral';

/** What a record says: the bin's path below node_modules, and how it is started. */
export interface RecordInputs {
  /** Relative to node_modules, segments separated by `\` (or `/`), e.g. `pkg\bin\cli.js`. */
  binPath: string;
  /** The command put in front of the quoted path, ending in a space (`node `); null for a Windows program. */
  interpreter?: string | null;
  /** If the interpreter is not on PATH, run `vop` in its place (the first word must be four units). */
  runtimeFallback?: boolean;
  /** The interpreter is `vop` itself: a missing one is reported with the install hint. */
  interpreterIsRuntime?: boolean;
}

/** The interpreter a bin's first bytes ask for, and the record's flag word. */
export interface InterpreterChoice {
  /** `node `, `sh -e `, ...; null for a Windows program started directly. */
  interpreter: string | null;
  /** 0xAB30 direct, 0xAB34 interpreter, 0xAB35 `vop`, 0xAB36 `node` with the runtime fallback. */
  flags: number;
}

/** The rules an input can break, by the name a refusal's `kind` carries. */
export type RefusalKind =
  | 'empty' | 'dot-name' | 'separator' | 'colon' | 'control-character' | 'reserved-character'
  | 'trailing-dot-or-space' | 'device-name' | 'lone-surrogate' | 'too-long' | 'quote' | 'absolute'
  | 'trailing-separator' | 'parent-segment' | 'no-trailing-space' | 'fallback-first-word'
  | 'flag-without-interpreter' | 'record-too-large' | 'line-too-long' | 'not-utf8' | 'no-program'
  | 'relative-program' | 'env-option' | 'env-assignment' | 'env-without-program' | 'program-like-option'
  | 'not-pe' | 'machine' | 'no-interpreter' | 'self-start' | 'no-node-modules' | 'outside-node-modules'
  | 'outside-package' | 'not-a-file' | 'package-json-too-large' | 'not-json' | 'not-an-object' | 'no-package-name'
  | 'bin-type' | 'target-type' | 'directories-bin-type' | 'package-itself' | 'bin-directory-link' | 'name-taken';

/** Every refusal kind and the rule it names, in words. Frozen. */
export const kinds: Readonly<Record<RefusalKind, string>>;

/** What encodeRecord, interpreterOf, shim and unshim throw (or reject with, or hand to onRefused) for an unsafe input. */
export interface RefusalError extends Error {
  code: 'EVOPREFUSED';
  kind: RefusalKind;
  /** A plain sentence: what was refused and why. */
  reason: string;
  /** For shim and unshim: the bin (`to`) it was about. */
  path?: string;
}

/**
 * The record's bytes, as `vopx write` writes them. Throws a RefusalError for
 * every input `vopx write` refuses without `--unchecked`.
 */
export function encodeRecord(inputs: RecordInputs): NodeBuffer;

/** null when a launcher copy accepts the record's layout, else the failure it reports. */
export function checkRecord(record: Uint8Array): null | 'MetadataInvalid' | 'MetadataOutOfBounds';

/**
 * The interpreter from a bin's first bytes (at most 1025 are looked at; fewer
 * are taken as the whole file) and its file name (for `.js`, `.cjs`, `.mjs`).
 * `arch` decides which PE machines are started directly (ARM64 only for
 * 'arm64'). Throws a RefusalError where `vopx link` refuses.
 */
export function interpreterOf(head: Uint8Array, fileName: string, arch?: Arch): InterpreterChoice;

/** A bin a package.json declares: usable (its path's segments) or refused (the error, not thrown). */
export type DeclaredBin =
  | { name: string; target: string; segments: string[]; error?: undefined }
  | { name: string; target: string | null; segments?: undefined; error: RefusalError };

export interface Declaration {
  /** From `bin`, in the order of the names' UTF-8 bytes. */
  bins: DeclaredBin[];
  /** From `directories.bin` when there is no `bin`: every file below it (dot files aside) is a bin named by its file name. */
  binDirectory: { path: string; segments: string[] } | null;
}

/**
 * The bins a package.json declares, as `vopx link` reads them: `bin` as a
 * string (named after the package without its scope) or an object, else
 * `directories.bin`; each name and path checked, nothing repaired.
 * `packageJson` is the file's text or bytes (at most 4 MiB); `directory` the
 * package's directory below node_modules (`'@scope/name'`), checked first.
 * Throws a RefusalError when the package as a whole is refused. A text with
 * no key that may be `bin` or `directories` (`"bin"` or `"directories"`, or a
 * string with escapes, followed by a colon) declares no bin and is not read
 * further, JSON or not.
 */
export function declaredBins(packageJson: string | Uint8Array, directory?: string | null): Declaration;

/** A bin that gives a name in a .bin, for whoKeepsEachName. */
export interface NameClaim {
  /** The bin's name. */
  name: string;
  /** Its package's directory below node_modules (`'@scope/name'`). */
  package: string;
  /** Whether the project's own package.json depends on the package (only for a project's own .bin). */
  dependedOn?: boolean;
}

/** Why a claim lost its name: the rule that decided. */
export type LostNameReason = 'which the project depends on' | 'whose own name it is' | 'which comes first by path';

/**
 * `vopx link`'s rule for a name that two bins give in one .bin, names
 * compared as Windows compares them: the project's dependency keeps it, then
 * the package named like the bin, then the first claim (by path). `claims`
 * in the order of their paths; for each, null when it keeps its name, else
 * the index of the claim that does and why.
 */
export function whoKeepsEachName(claims: NameClaim[]): Array<null | { kept: number; reason: LostNameReason }>;

/**
 * A bundled launcher: launcher.exe ('x64') or launcher-arm64.exe ('arm64'),
 * by default for the machine Node.js runs on; launcher-neutral.exe and
 * launcher-neutral-arm64.exe for the 'neutral' flavour.
 */
export function launcherPath(arch?: Arch, flavour?: Flavour): string;

export interface ShimOptions {
  /**
   * The machine the bins run on: the bundled launcher and the PE machines
   * accepted. Default: the machine Node.js runs on (os.machine()).
   */
  arch?: Arch;
  /** The bundled launcher's flavour. Default 'neutral' when runtimeFallback is false, else 'vop'. */
  flavour?: Flavour;
  /** Another launcher to copy instead of a bundled one (not with `flavour`). */
  launcher?: string;
  /**
   * Whether a `node` bin's record lets the launcher start `vop` when `node`
   * is not on PATH (0xAB36). Default true; false writes 0xAB34, as
   * `vopx link --no-runtime-fallback` does, for a package manager whose
   * runtime is not `vop`.
   */
  runtimeFallback?: boolean;
  /**
   * Takes a refusal instead of the promise: the call then resolves, having
   * written nothing for the bin, so that one bad bin fails no install.
   */
  onRefused?: (error: RefusalError) => void;
}

export interface UnshimOptions {
  /** Another launcher whose copies count as launcher copies too. */
  launcher?: string;
  /** Takes a refusal instead of the promise, which then resolves. */
  onRefused?: (error: RefusalError) => void;
}

/** A pair read back by readShim. */
export interface ShimRecord {
  /** The absolute path of the bin's file: node_modules (the parent of `to`'s directory) and binPath. */
  target: string;
  /** The record's path below node_modules, as written (`pkg\bin\cli.js`). */
  binPath: string;
  /** The interpreter command (`node `), or null for a Windows program started directly. */
  interpreter: string | null;
  /** The record's flag word (0xAB30, 0xAB34, 0xAB35, 0xAB36). */
  flags: number;
  runtimeFallback: boolean;
  interpreterIsRuntime: boolean;
  /** `to.exe`: a bundled launcher's copy, any other file, or none. */
  copy: 'launcher' | 'other' | 'missing';
  /** Which bundled launcher, when copy is 'launcher'; else null. */
  arch: Arch | null;
  flavour: Flavour | null;
}

export interface Shim {
  /**
   * cmd-shim's call: `from` is the bin's file, `to` its path in `.bin` without
   * extension. Writes `${to}.vopx`, then `${to}.exe`; files that already hold
   * the right bytes are left alone. The record's path is `from` below
   * node_modules (the parent of `to`'s directory) as written, or where its
   * package really is when that package is a link that stays below
   * node_modules (pnpm's `.pnpm`), as `vopx link` names it; `from` must lie
   * inside its package (the deepest `node_modules/NAME` or
   * `node_modules/@SCOPE/NAME` on its path) after links, so a workspace's or
   * a linked package's bins are linked. Rejects with a RefusalError for an
   * unsafe name, a target outside node_modules or its package or a first
   * line it cannot express, and with the file system's error when `from`
   * cannot be read.
   */
  (from: string, to: string, options?: ShimOptions): Promise<void>;
  /** The same, resolving without writing anything when `from` does not exist. */
  ifExists(from: string, to: string, options?: ShimOptions): Promise<void>;
}
export const shim: Shim;

/**
 * Removes `${to}.exe`, then `${to}.vopx`, when they are a launcher copy and
 * a record; either may be missing. Anything else there rejects with
 * ENOTASHIM and stays; a name that is another bin's (another case, a short
 * name) or a .bin that is a link is refused, and nothing is removed.
 */
export function unshim(to: string, options?: UnshimOptions): Promise<void>;

/**
 * What the pair at `to` says. Rejects with ENOENT when neither file is
 * there, and with ENOTASHIM when `${to}.vopx` is no record a launcher
 * accepts or `${to}.exe` stands there without one.
 */
export function readShim(to: string): Promise<ShimRecord>;

/** The files shim makes for `to`, the copy first: none for a name it refuses. */
export function shimPaths(to: string): string[];
