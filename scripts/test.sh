#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

# The tests labelled pulse-long spend minutes each waiting on real time (two
# minutes of a drifting clock, a parent that stops reading for 150 s) and use
# little CPU: the seven of them together took 22 s of CPU in 155 s. They run
# all at once in the background, beside the rest, which take the two cores.
# The alignment tests, which time one sound in two sources to 2 ms from the
# first second on, run after both, as they did before: not while eight
# servers start at once.
mkdir -p build/Testing
long_log=build/Testing/pulse-long.log
ctest --test-dir build --output-on-failure -j8 -L pulse-long >"$long_log" 2>&1 &
long=$!
status=0
ctest --test-dir build --output-on-failure -j2 -LE pulse-long -E 'PulseAlignment\.' || status=1
wait "$long" || status=1
echo "== the tests labelled pulse-long"
cat "$long_log"
echo "== the alignment tests"
ctest --test-dir build --output-on-failure -j2 -R 'PulseAlignment\.' || status=1
exit "$status"
