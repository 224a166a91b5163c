'use strict';
// interpreterOf on a table of first lines, and the self-start rule.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { interpreterOf } = require('..');
const { checkNotSelfStarting } = require('../lib/first-line');
const cases = require('./cases');

const shown = (head) => JSON.stringify(head.subarray(0, 60).toString('latin1')) + (head.length > 60 ? `... (${head.length} bytes)` : '');

test('first lines give their interpreter and flags, or are refused as their kind', () => {
  for (const [head, fileName, expected, arch = 'x64'] of cases.firstLines) {
    const what = `${shown(head)} named ${fileName} for ${arch}`;
    if (typeof expected === 'string') {
      assert.throws(() => interpreterOf(head, fileName, arch), (error) => {
        assert.equal(error.code, 'EVOPREFUSED', what);
        assert.equal(error.kind, expected, `${what}: ${error.message}`);
        return true;
      }, what);
    } else {
      assert.deepEqual(interpreterOf(head, fileName, arch), expected, what);
    }
  }
});

test('more than 1025 bytes given: the rest is not looked at', () => {
  const line = Buffer.from(`#!/usr/bin/env node ${'a'.repeat(1100)}\n`);
  assert.throws(() => interpreterOf(line, 'cli'), { kind: 'line-too-long' });
  // A PE header beyond the first 1025 bytes is not found either.
  const pe = cases.portableExecutable(cases.AMD64, { at: 0x500, size: 0x600 });
  assert.throws(() => interpreterOf(pe, 'tool.exe'), { kind: 'not-pe' });
});

test('a Uint8Array head and a view into a larger buffer are read as given', () => {
  assert.deepEqual(interpreterOf(new TextEncoder().encode('#!/bin/sh\n'), 'cli'), { interpreter: 'sh ', flags: 0xab34 });
  const backing = Buffer.from('xx#!/bin/bash\nyy');
  assert.deepEqual(interpreterOf(backing.subarray(2, 14), 'cli'), { interpreter: 'bash ', flags: 0xab34 });
});

test('arguments of the wrong type are a TypeError', () => {
  assert.throws(() => interpreterOf('#!/bin/sh\n', 'cli'), TypeError);
  assert.throws(() => interpreterOf(Buffer.from('#!/bin/sh\n')), TypeError);
  assert.throws(() => interpreterOf(Buffer.from('#!/bin/sh\n'), 'cli', 'ia32'), TypeError);
});

test('a bin named like its interpreter, or vop with the runtime fallback, would start itself', () => {
  for (const [name, choice, refused] of cases.selfStarting) {
    const result = checkNotSelfStarting(name, choice);
    assert.equal(result?.kind ?? null, refused ? 'self-start' : null, `${name} with ${JSON.stringify(choice)}`);
  }
});
