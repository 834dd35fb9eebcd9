#!/usr/bin/env bash
# Runs a command as a virtual machine whose host pauses it runs: the command
# and every process it starts (audio servers, players, the agent) are frozen
# together, through a cgroup freezer, for 30 to 159 ms every 1 to 2.9 s, as
# our test machines were seen to be. A PipeWire driver loses that time from
# its streams. Needs root and the cgroup v1 freezer at /sys/fs/cgroup/freezer.
#
#   tests/pulse/hold-up.sh ctest --test-dir build -R pipewire_alignment -V
set -u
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
    sleep "$((1 + RANDOM % 2)).$((RANDOM % 10))"
    echo FROZEN >"$group/freezer.state"
    sleep "$(printf '0.%03d' $((30 + RANDOM % 130)))"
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
