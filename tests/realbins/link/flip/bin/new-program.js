#!/usr/bin/env -S node --no-warnings
process.stdout.write('new\n');
