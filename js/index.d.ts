/// <reference types="node" />

/** The machine a bin runs on: picks the bundled launcher and the PE machines accepted. */
export type Arch = 'x64' | 'arm64';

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
  | 'bin-type' | 'target-type' | 'directories-bin-type' | 'package-itself';

/** Every refusal kind and the rule it names, in words. Frozen. */
export const kinds: Readonly<Record<RefusalKind, string>>;

/** What encodeRecord, interpreterOf, shim and unshim throw (or reject with) for an unsafe input. */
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
export function encodeRecord(inputs: RecordInputs): Buffer;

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

/** The bundled launcher.exe ('x64', the default) or launcher-arm64.exe ('arm64'). */
export function launcherPath(arch?: Arch): string;

export interface ShimOptions {
  /** The machine the bins run on: the bundled launcher and the PE machines accepted. Default 'x64'. */
  arch?: Arch;
  /** Another launcher to copy instead of the bundled one. */
  launcher?: string;
  /**
   * Whether a `node` bin's record lets the launcher start `vop` when `node`
   * is not on PATH (0xAB36). Default true; false writes 0xAB34, as
   * `vopx link --no-runtime-fallback` does, for a package manager whose
   * runtime is not `vop`.
   */
  runtimeFallback?: boolean;
}

export interface Shim {
  /**
   * cmd-shim's call: `from` is the bin's file, `to` its path in `.bin` without
   * extension. Writes `${to}.vopx`, then `${to}.exe`; files that already hold
   * the right bytes are left alone. The record's path is `from` below
   * node_modules (the parent of `to`'s directory) as written; `from` must lie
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

/** Removes `${to}.exe`, then `${to}.vopx`; either may be missing. */
export function unshim(to: string): Promise<void>;
