// No first line naming an interpreter: a .js file.
require('../report.js')('plain.js');
