# Sourced by the load benchmarks that set a server of ours beside nginx. Both servers run on the same two
# cores and wrk on two others, so on a shared machine both meet the same noise; every figure is printed
# with the machine's load at the time, since noise hides what a figure means.
#   WAVELARK_BENCH_SERVER_CPUS  cores of the server under test and of nginx (taskset list; default the
#                               last two)
#   WAVELARK_BENCH_CLIENT_CPUS  cores of wrk (default the two before those)
#   WAVELARK_BENCH_RUNS         how many times each comparison runs (default 3)
ncpu=$(nproc)
if ((ncpu >= 4)); then
  SERVER_CPUS=${WAVELARK_BENCH_SERVER_CPUS:-$((ncpu - 2)),$((ncpu - 1))}
  CLIENT_CPUS=${WAVELARK_BENCH_CLIENT_CPUS:-$((ncpu - 4)),$((ncpu - 3))}
else
  SERVER_CPUS=${WAVELARK_BENCH_SERVER_CPUS:-0-$((ncpu - 1))}
  CLIENT_CPUS=${WAVELARK_BENCH_CLIENT_CPUS:-0-$((ncpu - 1))}
  echo "note: $ncpu cores only: the servers and wrk share them" >&2
fi
RUNS=${WAVELARK_BENCH_RUNS:-3}

# Run in the background (`on_server_cpus server ... &`): the function's shell becomes the server, so $!
# is the server's own id and killing it at the end stops the server, not only a shell waiting for it.
on_server_cpus() { exec taskset -c "$SERVER_CPUS" "$@"; }
on_client_cpus() { taskset -c "$CLIENT_CPUS" "$@"; }
# The one-minute load average right now.
load_now() { cut -d' ' -f1 /proc/loadavg; }
pinning_note() {
  echo "servers on cores $SERVER_CPUS, wrk on cores $CLIENT_CPUS, $RUNS runs; load = 1-minute load average of" \
    "the $ncpu-core machine when the figure was taken"
}
