#!/usr/bin/env bash
# Runs a command as a virtual machine whose host pauses it runs: the command
# and every process it starts (audio servers, players, the agent) are frozen
# together, through a cgroup freezer, for 30 to 159 ms every 1 to 2.9 s, as
# our test machines were seen to be. A PipeWire driver loses that time from
# its streams. Needs root and the cgroup v1 freezer at /sys/fs/cgroup/freezer.
# HOLD_FOR_MS and HOLD_EVERY_MS ("LEAST MOST", in milliseconds) set other
# holds: HOLD_FOR_MS="8 32" HOLD_EVERY_MS="200 1000" holds it up more often,
# more briefly.
#
#   tests/pulse/hold-up.sh ctest --test-dir build -R pipewire_alignment -V
set -u
read -r for_least for_most <<<"${HOLD_FOR_MS:-30 159}"
read -r every_least every_most <<<"${HOLD_EVERY_MS:-1000 2900}"
# A random number of milliseconds from LEAST to MOST, as seconds for sleep.
seconds_between() {  # LEAST MOST
  local ms=$(($1 + RANDOM % ($2 - $1 + 1)))
  printf '%d.%03d' $((ms / 1000)) $((ms % 1000))
}
freezer=/sys/fs/cgroup/freezer
[[ -w $freezer ]] || { echo "hold-up: $freezer is not writable" >&2; exit 2; }
group=$freezer/mirevo-hold-up-$$
mkdir -p "$group"
(
  echo "$BASHPID" >"$group/tasks"
  exec "$@"
) &
child=$!
(
  while kill -0 "$child" 2>/dev/null; do
    sleep "$(seconds_between "$every_least" "$every_most")"
    echo FROZEN >"$group/freezer.state"
    sleep "$(seconds_between "$for_least" "$for_most")"
    echo THAWED >"$group/freezer.state"
  done
) &
holder=$!
wait "$child"
status=$?
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
echo THAWED >"$group/freezer.state"
sleep 0.2
rmdir "$group" 2>/dev/null
exit "$status"
